# make test   installs what is missing, builds, runs every test
# make build  builds the programs and tests
# make run    starts the window program
# make bench  runs the benchmarks
# make install  installs both programs, the help page, the menu entry and the icon
#               under PREFIX (default /usr/local)
BUILD ?= build
PREFIX ?= /usr/local
PACKAGES := qt6-base-dev cmake ninja-build g++ googletest libgtest-dev libbenchmark-dev
# The window program's test runs it in a real X server.
TEST_PACKAGES := xvfb xdotool openbox
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: all deps testdeps configure build test run install bench clean format

all: build

# Installs the Debian packages of $(1) that are missing (as root), or prints
# the line that would.
define install_missing
	@missing=""; \
	for p in $(1); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'install ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" != 0 ]; then \
	    echo "Missing packages; install them with:"; \
	    echo "  sudo apt-get install -y$$missing"; \
	    exit 1; \
	  fi; \
	  echo "Installing:$$missing"; \
	  apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y$$missing; \
	fi
endef

deps:
	$(call install_missing,$(PACKAGES))

testdeps:
	$(call install_missing,$(TEST_PACKAGES))

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

configure: deps $(BUILD)/build.ninja

build: configure
	cmake --build $(BUILD)

test: testdeps build
	cd $(BUILD) && ctest --output-on-failure

# Only the two programs are built. Without a display calvorin says so in one
# line (status 1), which is no failure of make's.
run: configure
	@cmake --build $(BUILD) --target calvorin calvorin-twin
	@$(BUILD)/bin/calvorin || [ $$? -eq 1 ]

install: configure
	cmake --build $(BUILD) --target calvorin calvorin-twin
	cmake --install $(BUILD) --prefix $(PREFIX)

bench: build
	bench/twinbench.sh $(BUILD)
	$(BUILD)/bin/shelltree_bench
	bench/windowbench.sh $(BUILD)

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf $(BUILD)
