# make test   installs what is missing, builds, runs every test
# make asan   the same suite built with AddressSanitizer and UBSan (build-asan/)
# make fuzz   builds the fuzz targets with clang and runs each FUZZ_SECONDS (build-fuzz/)
# make build  builds the programs and tests
# make run    starts the window program
# make bench  runs the benchmarks
# make install  installs both programs, the help page, the menu entry, the icon,
#               the manual pages, the completion and the metainfo under PREFIX
#               (default /usr/local)
# make package  makes the Debian package build/calvorin_<version>_<arch>.deb
BUILD ?= build
PREFIX ?= /usr/local
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
# libsodium seals the twin marks (a keyed hash).
PACKAGES := qt6-base-dev cmake ninja-build g++ googletest libgtest-dev libbenchmark-dev \
  libsodium-dev pkg-config
# The window program's test runs it in a real X server; the command line's
# tests mount a file system without holes through slowfs; mtree and ncdu
# write and check the manifests the twins are made from.
TEST_PACKAGES := xvfb xdotool openbox wmctrl libfuse3-dev fuse3 pkg-config mtree-netbsd ncdu
# The package's tests check the menu entry, the metainfo and the .deb with
# Debian's and the desktops' own tools; make package needs CPack's helpers.
PACKAGE_PACKAGES := dpkg-dev file
TEST_PACKAGES += $(PACKAGE_PACKAGES) desktop-file-utils appstream lintian
# The slow file system of the benchmarks and the parallel disk-usage tool they
# compare with; only make bench needs gdu.
BENCH_PACKAGES := libfuse3-dev fuse3 pkg-config gdu
# libFuzzer comes with clang's runtime libraries; only make fuzz needs them.
FUZZ_PACKAGES := clang libclang-rt-14-dev
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo
# A report from a child program must fail the run even where a test expects
# the child to fail: AddressSanitizer's reports go to files that are checked
# after the tests (a file that only lists the leak suppressions used is no
# report), and UBSan (whose reports g++'s runtime only prints) ends a
# program with status 87, which no test expects.
SANITIZER_LOGS = $(CURDIR)/$(ASAN_BUILD)/sanitizer-reports
SANITIZER_ENV = ASAN_OPTIONS=log_path=$(SANITIZER_LOGS)/asan:detect_leaks=1 \
  LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:exitcode=87

.PHONY: all deps testdeps package-deps fuzz-deps bench-deps configure build test asan fuzz run \
  install package bench clean format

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

package-deps:
	$(call install_missing,$(PACKAGE_PACKAGES))

fuzz-deps:
	$(call install_missing,$(PACKAGES) $(FUZZ_PACKAGES))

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

# What is installed, and only that, is built: the tests are not.
INSTALLED_TARGETS := calvorin calvorin-twin packagefiles

install: configure
	cmake --build $(BUILD) --target $(INSTALLED_TARGETS)
	cmake --install $(BUILD) --prefix $(PREFIX)

package: configure package-deps
	cmake --build $(BUILD) --target $(INSTALLED_TARGETS)
	rm -f $(BUILD)/calvorin_*.deb
	cd $(BUILD) && cpack -G DEB
	@echo "Install it with: sudo apt install ./$$(ls $(BUILD)/calvorin_*.deb)"

asan: deps testdeps
	cmake -S . -B $(ASAN_BUILD) -G Ninja $(CMAKE_FLAGS) -DCALVORIN_SANITIZE=address,undefined
	cmake --build $(ASAN_BUILD)
	rm -rf $(SANITIZER_LOGS) && mkdir -p $(SANITIZER_LOGS)
	@cd $(ASAN_BUILD) && $(SANITIZER_ENV) ctest --output-on-failure; status=$$?; \
	reports=$$(grep -lE 'ERROR: |runtime error' $(SANITIZER_LOGS)/* 2>/dev/null); \
	if [ -n "$$reports" ]; then \
	  cat $$reports; \
	  echo "make asan: sanitizer reports above, kept in $(SANITIZER_LOGS)"; \
	  exit 1; \
	fi; \
	exit $$status

fuzz: fuzz-deps
	cmake -S . -B $(FUZZ_BUILD) -G Ninja $(CMAKE_FLAGS) -DCMAKE_C_COMPILER=clang \
	  -DCMAKE_CXX_COMPILER=clang++ -DCALVORIN_SANITIZE=address,undefined -DCALVORIN_FUZZ=ON
	cmake --build $(FUZZ_BUILD) --target fuzzers
	fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

bench-deps:
	$(call install_missing,$(BENCH_PACKAGES))

bench: bench-deps build
	bench/twinbench.sh $(BUILD)
	bench/updatebench.sh $(BUILD)
	bench/manifestbench.sh $(BUILD)
	$(BUILD)/bin/shelltree_bench
	bench/windowbench.sh $(BUILD)
	bench/browserbench.sh $(BUILD)
	bench/slowbench.sh $(BUILD)

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
