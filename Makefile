# make test   install what is missing, then run every test: the web front end's checks (make web),
#             the browser suites and the other plain-build cases (make plain) beside the build of
#             every C++ suite under AddressSanitizer + UndefinedBehaviorSanitizer with warnings as
#             errors, then those suites (make asan), and the concurrency tests under
#             ThreadSanitizer (make tsan).
#             Time from a fresh clone on two cores (taskset -c 0,1), the machine's other cores
#             busy: 32 min (web 3, plain build 4.5, browser suites 14 beside the asan build 16,
#             asan tests 4.5, tsan 3.5); 42.5 min with two more full runs on the other cores.
#             Now, with the other six cores running two more make tests and benchmarks: 49 min
#             to the end of the asan tests (plain cases 17 of it, asan tests 12), about 53 with
#             tsan; CI's last run on its own two cores took 21 min. Latest, a fresh clone on
#             cores 0,1 with browser-suite loops on four others: 45.6 min, every case passing.
# make plain  the dev build of only what the unsanitized cases need, then those cases: the
#             browser suites, the program's web GUI case, the test sidecar's Python suites and
#             the engine's address-space budget (a sanitizer runtime maps too much for it), the
#             test bridge's hold routes against the real bridge, and make run's script at a terminal.
# make dev    the whole dev build (-O2, warnings as errors, benchmarks too) and every test in it.
# make web    the web front end alone: type-check, lint (hooks rules, feature boundaries), format
#             check, Vitest and the Vite build.
# make bench  build the release preset and run every benchmark program, then the page-load
#             benchmark (web/browser/bench-pages.mjs: the home page's first contentful paint
#             beside a minimal page, both through the dev preset's test bridge in Debian's chromium).
#             Pages on this machine (shared, load 8-13; 15 loads each): home 172-196 ms beside the
#             minimal page's 60-68 ms, 2.7-3.1x; one script for every page before: 216-232 ms, 3.2-3.6x.
#             Then the program's start (scripts/bench-startup: the real program as make run starts
#             it, under Xvfb with a private home, each start-up mark's median over 5 starts, from
#             exec to the sidecar's "nonce verified"; --against another build runs both in turn).
#             The sidecar is spawned at the program's entry and taken over by the set-up step.
#             On this machine, 4 of 8 cores (two make test runs on the others), both builds in
#             turn, median of 5: 1.46 s [1.39..1.58] before, 0.95 s [0.85..1.11] after; the spawn
#             moved from 0.95 s to 0.41 s after exec, the audio platform opens beside the shell.
#             What is left: the loader (main at 0.33 s), the GTK shell and web view (built at
#             0.81 s), then the sidecar's own start (0.58 s from its spawn) overlapping them.
#             Busier (load 30-38, same method): 7.7 s [7.0..9.3] before, 4.9 s [3.4..7.2] after.
# make bench-program
#             what the resident program costs: the real program under Xvfb on the default rig,
#             CPU per process from /proc over BENCH_SECONDS (30) s windows: idle and engaged, the
#             window open and hidden, beside the engine alone on the same stream. Its own
#             processes (program + web processes), % of one core, 8 cores shared with other
#             builds, software rendering:
#                                       before   after   goal
#               idle, window open         16.2     8.8    3
#               idle, window hidden        1.4     0.2    0.5
#               engaged, window hidden     5.8     3.3    4
#               engaged, window open      29.3    14.5   12
#               engine alone               0.4     0.5
#             The shimmer's frames are what remains with the window open: this web view spends
#             the same on a frame whatever moves in it. With the desktop's animations off, 1.5
#             and 6.9; with the shimmer in 2 px steps (as shipped) instead of 1 px, 5.0 and 9.9;
#             in 4 px steps, 2.7 and 8.2 (it visibly ticks). The final code on 4 cores while two
#             make test runs used the other 4: 9.0, 0.7, 3.8 and 17.1 (engine alone 0.9): this
#             figure follows the machine's load. Before, the program also died (the page
#             bridge's answer crash) in the engaged windows.
# make fuzz   build the fuzz targets with clang's libFuzzer and run each for a while (clang 16:
#             older clang cannot compile GCC 12's std::expected). A target's findings build up in
#             {target}.corpus beside it; its {target}.dict and {target}.seeds/, when it has them,
#             are passed along.
# make check  the fast loop: run the tests whose names match FILTER (a ctest regular expression),
#             e.g. make check FILTER=AudiocheckEntry, after building only what they run: their
#             test programs and the programs and plug-in they name (scripts/check-targets). The
#             whole dev preset is built when FILTER is empty, matches no test of a built program
#             (a suite added since), or matches a test that names no build output.
#             An edit, then make check FILTER=CommandDispatch (ccache off, as after a real edit):
#                                     before (whole preset)   after, 4 cores, load 12-16
#               command_table.hpp     140 s                    71 s: 6 compiles, 2 links
#               core/json_write.hpp   240 s                    98 s: 17 compiles, 6 links
#               a command source       18 s                    21 s: 1 compile, 2 links
#             (before: as measured when the loop was first timed; on the same busy machine in one
#             run, 404 s with 7 compiles and 11 links against 273 s with 5 and 2 for the table.)
#             What is left is mostly the libraries under the suites: the command layer's own
#             batches include the table, and 10 of the 17 compiles for json_write.hpp are the
#             core's and the audio layer's.
# make run    build the program and start it on the default simulated rig with the test sidecar
#             (under Xvfb, and in a new D-Bus session, when there is none); Ctrl-C quits it. Its
#             data, settings and start-at-login entry go to build/run-home unless RUN_HOME says
#             otherwise (make run RUN_HOME=$HOME for the real ones).
# make soak   the real program as a user leaves it all day: built, started on the default
#             simulated rig under Xvfb with correction engaged and its window open, left running
#             for SOAK_SECONDS (default 600; a line of its CPU cost each minute), then judged alive,
#             still engaged and still answering, and quit: the default output must be handed back
#             and the sidecar stopped (scripts/soak-sonmerith). Not part of make test.
# make format reformat every C++ source with clang-format-16 and the project's .clang-format, and
#             the web front end with prettier (web/.prettierrc.json).
# make format-check
#             fail, naming the files, when a C++ source differs from what make format makes of it
#             (make test runs it first; make web checks the web front end's format).

JOBS ?= $(shell nproc)
BUILD_PRIORITY ?=
FUZZ_SECONDS ?= 60
BENCH_SECONDS ?= 30
SOAK_SECONDS ?= 600
FILTER ?=

.PHONY: test deps web plain plain-build plain-cases dev asan tsan dev-build asan-build tsan-build \
        check run soak format format-check bench bench-program fuzz clean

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
PLAIN_TARGETS = sonmerith sonmerith_ui_bridge sonmerith_write_profile sonmerith_engine_tests \
                sonmerith_ui_bridge_hold_tests
PLAIN_CASES = ^(WebBrowserIntegration\.|Bridge(Hold|Answers)Integration\.|ProgramWebGuiIntegration\.|TestSidecar\.|EngineControls\.AnOddRateProfile|RunScriptIntegration\.)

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

# The program's data, settings and start-at-login entry stay in the build tree unless RUN_HOME
# says otherwise (RUN_HOME=$$HOME for the real ones). Once configured, ninja reconfigures by itself.
RUN_HOME ?= $(CURDIR)/build/run-home
run: deps
	test -f build/dev/build.ninja || cmake --preset dev >/dev/null
	cmake --build --preset dev -j $(JOBS) --target sonmerith
	RUN_HOME="$(RUN_HOME)" scripts/run-sonmerith build/dev/src/app/sonmerith

soak: deps
	cmake --preset dev >/dev/null
	cmake --build --preset dev -j $(JOBS) --target sonmerith sonmerith_write_profile
	scripts/soak-sonmerith build/dev $(SOAK_SECONDS)

format:
	git ls-files '*.cpp' '*.hpp' '*.h' '*.c' | xargs clang-format-16 -i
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

fuzz: deps
	cmake -S . -B build/fuzz -G Ninja -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSONMERITH_FUZZ=ON -DSONMERITH_BUILD_TESTS=OFF \
	  -DSONMERITH_BUILD_BENCHMARKS=OFF >/dev/null
	cmake --build build/fuzz -j $(JOBS)
	@set -e; for f in $$(find build/fuzz -type f -executable -name 'fuzz_*' | sort); do \
	  echo "== $$f"; mkdir -p "$$f.corpus"; \
	  "$$f" -max_total_time=$(FUZZ_SECONDS) $$(test -f "$$f.dict" && echo "-dict=$$f.dict") \
	    "$$f.corpus" $$(test -d "$$f.seeds" && echo "$$f.seeds"); done

clean:
	rm -rf build
