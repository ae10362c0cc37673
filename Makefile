# Two set-up commands for a fresh Debian machine:
#   make run    builds Fervane and starts it
#   make test   builds Fervane and its tests and runs every test
#   make deb    builds the Debian package (build-deb/fervane_*.deb) and lints it
# Both install the Debian packages they need with apt-get when run as root.

BUILD      ?= build
ASAN_BUILD ?= build-asan
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_ARGS ?=
RUN_ARGS   ?=

# Build and run time: compiler, Qt 6, OpenSSL. Tests also need GoogleTest and
# the real servers they talk to on loopback (Dovecot, a storing SMTP server).
RUN_PACKAGES  = cmake make g++ qt6-base-dev qt6-wayland libssl-dev ca-certificates qtkeychain-qt6-dev
TEST_PACKAGES = $(RUN_PACKAGES) libgtest-dev libgmock-dev dovecot-core dovecot-pop3d dovecot-imapd dovecot-lmtpd \
                python3 python3-aiosmtpd openssl xvfb dbus-daemon libxcb1-dev gnome-keyring libsecret-tools \
                dnsmasq-base appstream
# The benchmark also runs the peer (fetchmail), the micro-benchmarks, the
# instruction count and the system-call profile.
BENCH_BUILD    ?= build-bench
BENCH_PACKAGES  = $(TEST_PACKAGES) fetchmail libbenchmark-dev valgrind time strace
# The fuzz targets need clang and its fuzzer runtime; each runs FUZZ_TIME
# seconds from the seed corpus in tests/fuzz/corpus.
FUZZ_BUILD    ?= build-fuzz
FUZZ_TIME     ?= 60
FUZZ_TARGETS   = pop3_lines pop3_session message_reader smtp_reply smtp_session ini header_values known_ids srv_reply imap_reply
FUZZ_PACKAGES  = $(RUN_PACKAGES) clang libclang-rt-14-dev
# The Debian package is built from a copy of the tree in DEB_BUILD.
DEB_BUILD    ?= build-deb
DEB_PACKAGES  = $(RUN_PACKAGES) debhelper dpkg-dev fakeroot lintian
# The Release build, without tests, as a distribution builds it.
RELEASE_BUILD ?= build-release

.PHONY: run test test-asan build release install deb bench fuzz deps-run deps-test deps-bench deps-fuzz deps-deb clean

run: deps-run build
	./$(BUILD)/fervane $(RUN_ARGS)

test: deps-test build
	cd $(BUILD) && FERVANE_REQUIRE_SERVERS=1 ctest --output-on-failure -j$(JOBS)

# The same suite under AddressSanitizer and UndefinedBehaviorSanitizer.
test-asan: deps-test
	cmake -S . -B $(ASAN_BUILD) -DFERVANE_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug $(CMAKE_ARGS)
	cmake --build $(ASAN_BUILD) -j$(JOBS)
	cd $(ASAN_BUILD) && FERVANE_REQUIRE_SERVERS=1 \
	  ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j$(JOBS)

# The long part of the reliability tests (docs/RELIABILITY.md): the real
# program killed at every file call and socket send of a full run, an I/O
# error at each, many random-time kills, and eight power-cut states per call
# (tests/crash/PowerCut_test.cpp). SOAK_JOBS rigs run side by side.
SOAK_JOBS ?= 8
soak: deps-test build
	cd $(BUILD) && FERVANE_REQUIRE_SERVERS=1 FERVANE_SOAK=1 FERVANE_SOAK_JOBS=$(SOAK_JOBS) \
	  QT_QPA_PLATFORM=offscreen ./tests/crash/test_crash

build:
	cmake -S . -B $(BUILD) $(CMAKE_ARGS)
	cmake --build $(BUILD) -j$(JOBS)

release: deps-run
	cmake -S . -B $(RELEASE_BUILD) -DCMAKE_BUILD_TYPE=Release -DFERVANE_TESTS=OFF $(CMAKE_ARGS)
	cmake --build $(RELEASE_BUILD) -j$(JOBS)

# Puts the program, its manual page, icons, desktop entry, AppStream data and
# systemd user units under PREFIX (/usr/local), inside DESTDIR when given.
PREFIX  ?= /usr/local
DESTDIR ?=
install: deps-run build
	DESTDIR=$(DESTDIR) cmake --install $(BUILD) --prefix $(PREFIX)

# dpkg-buildpackage writes beside the tree it builds, so it builds a copy.
deb: deps-deb
	rm -rf $(DEB_BUILD)
	mkdir -p $(DEB_BUILD)/fervane
	tar -c --exclude='./build*' --exclude='./obj-*' --exclude=./.git --exclude=./.cache . \
	  | tar -x -C $(DEB_BUILD)/fervane
	cd $(DEB_BUILD)/fervane && dpkg-buildpackage -us -uc -b -j$(JOBS)
	lintian --fail-on error $(DEB_BUILD)/*.changes

# Fervane against fetchmail and a minimal client, on loopback, over a delayed
# link and with many mailboxes; writes docs/PERFORMANCE.md (about 20 minutes;
# BENCH_ARGS=--quick for a short try, BENCH_ARGS="--only delay,mailboxes --merge"
# to measure some parts again and report them with the figures of the last run).
BENCH_ARGS ?=
bench: deps-bench
	cmake -S . -B $(BENCH_BUILD) -DFERVANE_BENCH=ON -DFERVANE_TESTS=OFF $(CMAKE_ARGS)
	cmake --build $(BENCH_BUILD) -j$(JOBS) --target fervane floor_client fervane_micro_bench bench_nosync
	/usr/bin/python3 bench/selftest.py
	/usr/bin/python3 bench/run_bench.py --build $(BENCH_BUILD) --out docs/PERFORMANCE.md \
	  --save $(BENCH_BUILD)/bench-figures.json $(BENCH_ARGS)

fuzz: deps-fuzz
	cmake -S . -B $(FUZZ_BUILD) -DFERVANE_FUZZ=ON -DFERVANE_TESTS=OFF -DCMAKE_CXX_COMPILER=clang++ $(CMAKE_ARGS)
	cmake --build $(FUZZ_BUILD) -j$(JOBS) --target $(addprefix fuzz_,$(FUZZ_TARGETS))
	set -e; for t in $(FUZZ_TARGETS); do \
	  mkdir -p $(FUZZ_BUILD)/corpus/$$t; \
	  $(FUZZ_BUILD)/tests/fuzz/fuzz_$$t -max_total_time=$(FUZZ_TIME) -max_len=65536 -timeout=10 \
	    -rss_limit_mb=2048 -artifact_prefix=$(FUZZ_BUILD)/$$t- $(FUZZ_BUILD)/corpus/$$t tests/fuzz/corpus/$$t; \
	done

deps-run:
	@tools/install-packages $(RUN_PACKAGES)

deps-test:
	@tools/install-packages $(TEST_PACKAGES)

deps-bench:
	@tools/install-packages $(BENCH_PACKAGES)

deps-fuzz:
	@tools/install-packages $(FUZZ_PACKAGES)

deps-deb:
	@tools/install-packages $(DEB_PACKAGES)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(RELEASE_BUILD) $(DEB_BUILD)
