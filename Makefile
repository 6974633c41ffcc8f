# Sonmerith's make targets. `make` alone, or `make help`, prints the list below; what each
# target does in detail follows it. Measured timings and benchmark results: docs/measurements.md.
#
# Targets:
#   help                  this list (the default goal)
#   run                   build and start the program on the simulated audio system; Ctrl-C quits
#   screenshot            a PNG of make run's virtual display: make screenshot DISPLAY=:N
#   sonmerith-audiocheck  build the command-line check tool (build/dev/tools/audiocheck/)
#   test                  install what is missing, then every test (format-check web plain asan tsan)
#   check                 the fast loop: the tests matching FILTER, building only what they run
#   deps                  install the Debian packages (apt-get, sudo) and the web front end's npm ones
#   web                   the web front end's checks: types, lint, format, Vitest, the Vite build
#   plain                 plain-build, then plain-cases
#   plain-build           the dev build of only what the unsanitized cases need
#   plain-cases           the browser suites and the other cases that run only unsanitized
#   dev                   dev-build, then every test in it
#   dev-build             the whole dev build (-O2, warnings as errors, benchmarks too)
#   asan                  asan-build, then every C++ suite in it
#   asan-build            the AddressSanitizer + UndefinedBehaviorSanitizer build
#   tsan                  tsan-build, then the concurrency tests
#   tsan-build            the ThreadSanitizer build
#   bench                 the benchmark programs, the page-load and the start-up benchmarks
#   bench-program         the resident program's CPU use, idle and engaged, window open and hidden
#   soak                  the program left running engaged for SOAK_SECONDS, then judged
#   fuzz                  the fuzz targets under libFuzzer, FUZZ_SECONDS each
#   format                reformat the C++ (the locked clang-format) and the web front end (prettier)
#   format-check          fail, naming the files, when a C++ source is not as make format leaves it
#   clean                 remove build/ (every build tree); run-home/, make run's data, stays
#
# make run    build what the run needs (scripts/run-targets: the program, the check tool and the
#             test sidecar's profile writer) and start the program on the default simulated rig
#             with the test sidecar (under Xvfb, and in a new D-Bus session, when there is
#             none); Ctrl-C quits it. Its data and settings, its start-at-login entry, the web
#             view's caches and the simulated audio system's state go to run-home/ at the root
#             of the clone, which git ignores and make clean leaves alone, unless RUN_HOME says
#             otherwise (make run RUN_HOME=$HOME for the real ones). The check tool sees the
#             same simulated system when started with HOME=$PWD/run-home.
# make screenshot
#             xwd's picture of a display (DISPLAY=:N, the virtual one make run printed) as
#             run-home/sonmerith.png, or SCREENSHOT=<file>.
# make test   install what is missing, then run every test: the C++ format check, the web front
#             end's checks (make web), the browser suites and the other plain-build cases (make
#             plain) beside the build of every C++ suite under AddressSanitizer +
#             UndefinedBehaviorSanitizer with warnings as errors (the fuzz targets too, each
#             with a main that replays its seeds instead of libFuzzer), then those suites and
#             replays (make asan),
#             and the concurrency tests under ThreadSanitizer (make tsan). 21 min on two cores of
#             its own; 32 to 55 min when the machine's other cores are busy.
# make check  the fast loop: run the tests whose names match FILTER (a ctest regular expression),
#             e.g. make check FILTER=AudiocheckEntry, after building only what they run: their
#             test programs and the programs and plug-in they name (scripts/check-targets). The
#             whole dev preset is built when FILTER is empty, matches no test of a built program
#             (a suite added since), or matches a test that names no build output.
# make plain  the dev build of only what the unsanitized cases need, then those cases: the
#             browser suites, the program's web GUI case, the test sidecar's Python suites and
#             the engine's address-space budget (a sanitizer runtime maps too much for it), the
#             test bridge's hold routes against the real bridge, make run's script at a terminal, and
#             a room measured in make run's window (the room's acts done with sonmerith-simroom).
# make dev    the whole dev build (-O2, warnings as errors, benchmarks too) and every test in it.
# make web    the web front end alone: type-check, lint (hooks rules, feature boundaries), format
#             check, Vitest and the Vite build.
# make bench  build the release preset and run every benchmark program, then the page-load
#             benchmark (web/browser/bench-pages.mjs: the home page's first contentful paint
#             beside a minimal page, both through the dev preset's test bridge in Debian's
#             chromium), then the program's start (scripts/bench-startup: the real program as
#             make run starts it, under Xvfb with a private home, each start-up mark's median over
#             5 starts, from exec to the sidecar's "nonce verified"; --against another build runs
#             both in turn).
# make bench-program
#             what the resident program costs: the real program under Xvfb on the default rig,
#             CPU per process from /proc over BENCH_SECONDS (30) s windows: idle and engaged, the
#             window open and hidden, beside the engine alone on the same stream.
# make soak   the real program as a user leaves it all day: built, started on the default
#             simulated rig under Xvfb with correction engaged and its window open, left running
#             for SOAK_SECONDS (default 600; a line of its CPU cost each minute), then judged alive,
#             still engaged and still answering, and quit: the default output must be handed back
#             and the sidecar stopped (scripts/soak-sonmerith). Not part of make test.
# make fuzz   build the fuzz targets with clang's libFuzzer and run each for a while, with the
#             newest clang 16 to 19 installed with its libFuzzer (FUZZ_CLANG=N picks another;
#             older clang cannot compile GCC 12's std::expected). A target's findings build up in
#             {target}.corpus beside it; its {target}.dict and {target}.seeds/, when it has them,
#             are passed along. The test builds build the same targets with a replay main
#             (testing/fuzz_replay) and run each over its seeds (FuzzReplay.*), so none rots.
# make format reformat every C++ source with the project's .clang-format and the clang-format that
#             comes locked in the web front end's npm packages (scripts/clang-format: the same
#             version on every system), and the web front end with prettier (web/.prettierrc.json).
# make format-check
#             fail, naming the files, when a C++ source differs from what make format makes of it
#             (make test runs it first; make web checks the web front end's format).
# make clean  remove build/, every build tree and the npm cache; make run's home stays.

JOBS ?= $(shell nproc)
BUILD_PRIORITY ?=
FUZZ_SECONDS ?= 60
BENCH_SECONDS ?= 30
SOAK_SECONDS ?= 600
FILTER ?=

# Every npm and npx a target runs keeps its cache, its logs and its update check in the build
# tree, never under $HOME (web/CMakeLists.txt does the same for the page build it runs).
export npm_config_cache ?= $(CURDIR)/build/npm-cache
export npm_config_update_notifier ?= false

.PHONY: test deps web plain plain-build plain-cases dev asan tsan dev-build asan-build tsan-build \
        check run soak format format-check bench bench-program fuzz clean

# A bare make prints the list of targets rather than starting the long make test.
.DEFAULT_GOAL := help
.PHONY: help screenshot sonmerith-audiocheck
help:
	@sed -n '/^# Targets:/,/^#$$/{/^#$$/d;s/^# \{0,1\}//;p;}' $(firstword $(MAKEFILE_LIST))

# The browser suites mostly wait on pages and the program, so the sanitized build runs beside
# them at a lower priority; each target's output is shown whole when it ends.
test: deps
	$(MAKE) format-check web plain-build
	$(MAKE) -j2 --output-sync=target plain-cases asan-build BUILD_PRIORITY="nice -n 10"
	scripts/run-ctest asan
	$(MAKE) tsan

deps:
	scripts/install-deps

# The web front end: type-check, lint, unit tests, then the build the program embeds. Its
# browser suites run from CTest once the test bridge is built (dev preset).
web:
	cd web && npm run typecheck && npm run lint && npm run format:check && npm test && npm run build

dev asan tsan: %: %-build
	scripts/run-ctest $@

dev-build asan-build tsan-build:
	cmake --preset $(@:-build=) >/dev/null
	$(BUILD_PRIORITY) cmake --build --preset $(@:-build=) -j $(JOBS)

# The C++ suites run under the sanitizers; what runs only unsanitized needs just these targets.
PLAIN_TARGETS = $(RUN_TARGETS) sonmerith_ui_bridge sonmerith_engine_tests sonmerith_ui_bridge_hold_tests
PLAIN_CASES = ^(WebBrowserIntegration\.|Bridge(Hold|Answers)Integration\.|ProgramWebGuiIntegration\.|TestSidecar\.|EngineControls\.AnOddRateProfile|RunScriptIntegration\.|RoomWalkIntegration\.|Scripts\.)

plain: plain-build
	$(MAKE) plain-cases

plain-build:
	cmake --preset dev >/dev/null
	cmake --build --preset dev -j $(JOBS) --target $(PLAIN_TARGETS)

plain-cases:
	scripts/run-ctest dev -j $(JOBS) -R '$(PLAIN_CASES)'

# With a FILTER, only what the matching tests run is built (scripts/check-targets): their test
# programs and the programs and plug-in those name; the whole preset when it cannot tell.
check:
	cmake --preset dev >/dev/null
	@targets="$$($(if $(FILTER),scripts/check-targets build/dev '$(FILTER)' || echo all,echo all))"; \
	if [ -z "$$targets" ] || [ "$$targets" = all ]; then set -x; cmake --build --preset dev -j $(JOBS); \
	else set -x; cmake --build --preset dev -j $(JOBS) --target $$targets; fi
	ctest --preset dev -j $(JOBS) $(if $(FILTER),-R '$(FILTER)')

# Every file of a run, the simulated audio system's state included, goes to the home the program
# sees: a folder of its own at the root that git ignores and make clean leaves alone, as it holds
# the user's profiles and settings (RUN_HOME=$$HOME for the real ones). Once configured, ninja
# reconfigures by itself.
RUN_HOME ?= $(CURDIR)/run-home
# What the run needs, the stand-in sidecar's profile writer included: scripts/run-targets.
RUN_TARGETS = $(shell sed '/^\#/d' $(dir $(firstword $(MAKEFILE_LIST)))scripts/run-targets)
run: deps
	test -f build/dev/build.ninja || cmake --preset dev >/dev/null
	cmake --build --preset dev -j $(JOBS) --target $(RUN_TARGETS)
	RUN_HOME="$(RUN_HOME)" scripts/run-sonmerith build/dev/src/app/sonmerith

sonmerith-audiocheck: deps
	test -f build/dev/build.ninja || cmake --preset dev >/dev/null
	cmake --build --preset dev -j $(JOBS) --target sonmerith-audiocheck

# xwd's picture of the display through netpbm, written whole or not at all.
SCREENSHOT ?= $(RUN_HOME)/sonmerith.png
screenshot:
	@if [ -z "$(DISPLAY)" ]; then \
	  echo "make screenshot DISPLAY=:N, N being the display make run printed" >&2; exit 2; fi
	@mkdir -p "$$(dirname "$(SCREENSHOT)")"
	@xwd -display "$(DISPLAY)" -root -silent | xwdtopnm -quiet | pnmtopng -quiet >"$(SCREENSHOT).part" || \
	  { rm -f "$(SCREENSHOT).part"; exit 1; }
	@mv "$(SCREENSHOT).part" "$(SCREENSHOT)" && echo "$(SCREENSHOT)"

soak: deps
	cmake --preset dev >/dev/null
	cmake --build --preset dev -j $(JOBS) --target $(RUN_TARGETS)
	scripts/soak-sonmerith build/dev $(SOAK_SECONDS)

format:
	@scripts/clang-format --version >/dev/null
	git ls-files '*.cpp' '*.hpp' '*.h' '*.c' | xargs -d '\n' -P $(JOBS) -n 40 scripts/clang-format -i
	cd web && npx prettier --write --log-level warn .

format-check:
	scripts/check-format

bench: deps
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS)
	@set -e; for b in $$(find build/release -type f -executable -name 'bench_*' | sort); do \
	  echo "== $$b"; "$$b"; done
	cmake --preset dev >/dev/null
	cmake --build --preset dev -j $(JOBS) --target sonmerith_ui_bridge
	@echo "== web/browser/bench-pages.mjs"; cd web && node browser/bench-pages.mjs
	cmake --build --preset dev -j $(JOBS) --target sonmerith
	@echo "== scripts/bench-startup"; scripts/bench-startup

# The resident program's CPU per process (scripts/bench-program says how it is measured).
bench-program: deps
	cmake --preset dev >/dev/null
	cmake --build --preset dev -j $(JOBS) --target sonmerith sonmerith_write_profile sonmerith_engine_stream
	scripts/bench-program --seconds $(BENCH_SECONDS)

# The newest clang whose libFuzzer is installed: scripts/install-deps installs the newest of these
# that the distribution offers (Debian 12: 16, and 19 in its later point releases; Debian 13: 17
# to 19).
FUZZ_CLANG ?= $(firstword $(foreach v,19 18 17 16,$(if $(wildcard /usr/lib/llvm-$(v)/lib/clang/*/lib/*/libclang_rt.fuzzer*.a),$(if $(shell command -v clang++-$(v)),$(v)))))
fuzz: deps
	@test -n "$(FUZZ_CLANG)" || { echo "make fuzz: no clang 16 to 19 with its libFuzzer (clang-N and libclang-rt-N-dev) is installed: run scripts/install-deps" >&2; exit 1; }
	cmake -S . -B build/fuzz -G Ninja -DCMAKE_C_COMPILER=clang-$(FUZZ_CLANG) -DCMAKE_CXX_COMPILER=clang++-$(FUZZ_CLANG) \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSONMERITH_FUZZ=ON -DSONMERITH_BUILD_TESTS=OFF \
	  -DSONMERITH_BUILD_BENCHMARKS=OFF >/dev/null
	cmake --build build/fuzz -j $(JOBS)
	@set -e; for f in $$(find build/fuzz -type f -executable -name 'fuzz_*' | sort); do \
	  echo "== $$f"; mkdir -p "$$f.corpus"; \
	  "$$f" -max_total_time=$(FUZZ_SECONDS) $$(test -f "$$f.dict" && echo "-dict=$$f.dict") \
	    "$$f.corpus" $$(test -d "$$f.seeds" && echo "$$f.seeds"); done

# Build trees only: run-home/, make run's home, is the user's.
clean:
	rm -rf build
