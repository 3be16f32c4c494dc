# make test   installs what is missing, builds, runs every test
# make build  builds the programs and tests
# make run    starts the window program
# make bench  runs the benchmarks
BUILD ?= build
PACKAGES := qt6-base-dev cmake ninja-build g++ googletest libgtest-dev libbenchmark-dev
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: all deps configure build test run bench clean format

all: build

deps:
	@missing=""; \
	for p in $(PACKAGES); do \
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

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

configure: deps $(BUILD)/build.ninja

build: configure
	cmake --build $(BUILD)

test: build
	cd $(BUILD) && ctest --output-on-failure

run: build
	@if [ -x $(BUILD)/bin/calvorin ]; then $(BUILD)/bin/calvorin; else \
	  echo "The window program is not built yet; the command line is $(BUILD)/bin/calvorin-twin."; \
	  exit 1; fi

bench: build
	bench/twinbench.sh $(BUILD)
	$(BUILD)/bin/shelltree_bench

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf $(BUILD)
