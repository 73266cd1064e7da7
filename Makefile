# Entry points: `make demo` runs the main job, `make test` runs every test, `make bench` runs the
# speed benchmarks, `make bench-real` the accuracy benchmark on real data, `make bench-small` the
# default against linear models over many splits of small data, `make bench-large` settings of
# the default on 10 000 to 20 000 rows, `make bench-rare` the spread across seeds of a
# rare-event fit, `make bench-sweep` the default on every data frame of 14 data packages,
# `make bench-time` the time of a default fit of 20 000 rows, `make fuzz` the
# long crash fuzz. All do their own set-up.
.PHONY: setup install test demo check lint fuzz bench bench-real-lib bench-real bench-small bench-large bench-rare bench-sweep bench-time clean

R_INSTALL_FLAGS = --preclean --no-multiarch
# Containers often have no time zone set, and R then asks timedatectl, which is not there.
export TZ ?= UTC

setup:
	bash tools/setup.sh

install: setup
	MAKEFLAGS=-j2 R CMD INSTALL $(R_INSTALL_FLAGS) .

test: install
	bash tools/run_tests.sh

# The full crash fuzz of the two native routines (`make test` runs a short one).
FUZZ_CASES ?= 5000
fuzz: setup
	Rscript --vanilla tools/fuzz_native.R $(FUZZ_CASES)

demo: install
	Rscript --vanilla demo/tessarok_demo.R

# R CMD check on a built tarball. DALEX and vip are optional (explainers, importance plots)
# and not installed by set-up, so a missing suggested package is not an error here. The tests
# compare results bit for bit, which holds at one BLAS thread. `make check CHECK_FLAGS=--no-tests`
# skips the tests (tools/run_tests.sh runs them already).
# R CMD build runs every vignette to build it, and stops with an error when one fails. R CMD
# check would run their code twice more (once as plain R code, once rebuilding the outputs), for
# nothing the build has not shown, so it only checks the outputs the build made (--no-vignettes).
# To run them the build installs the package from this tree, reusing the objects in src/ that
# `make install` compiled (as in `make test`); after changing a C++ header, `make install` first.
CHECK_FLAGS ?=
check: setup
	rm -rf build/check && mkdir -p build/check
	cd build/check && OPENBLAS_NUM_THREADS=1 MAKEFLAGS=-j2 R CMD build --no-manual ../.. && \
	  OPENBLAS_NUM_THREADS=1 _R_CHECK_FORCE_SUGGESTS_=false _R_CHECK_CRAN_INCOMING_REMOTE_=false \
	  MAKEFLAGS=-j2 R CMD check --no-manual --no-vignettes $(CHECK_FLAGS) tessarok_*.tar.gz

# Style checks of the C++ (settings in .clang-format) and of the R code (settings in .lintr);
# `make test` runs both as one of its tests.
lint:
	bash tools/lint_cpp.sh
	Rscript tools/lint_r.R

# The benchmarks install their contenders and this tree's tessarok into a library of their own,
# so the package's dependencies and the site library stay as they are.
# Quick run: `make bench BENCH_REPS=1`; one workload or group: `make bench BENCH_ONLY=wide`.
BENCH_REPS ?= 3
BENCH_THREADS ?= 1,2
BENCH_ONLY ?=
BENCH_LIB = build/bench-lib

bench: setup
	bash tools/install_bench_contenders.sh $(BENCH_LIB)
	mkdir -p build/bench && MAKEFLAGS=-j2 R CMD INSTALL $(R_INSTALL_FLAGS) -l $(BENCH_LIB) . \
	  >build/bench/tessarok-install.log 2>&1 || { cat build/bench/tessarok-install.log; exit 1; }
	Rscript --vanilla bench/run.R --reps=$(BENCH_REPS) --threads=$(BENCH_THREADS) --only=$(BENCH_ONLY)

# The accuracy benchmarks' library: their contenders and data packages, and this tree's tessarok.
bench-real-lib: setup
	bash tools/install_real_data_contenders.sh $(BENCH_LIB)
	mkdir -p build/bench && MAKEFLAGS=-j2 R CMD INSTALL $(R_INSTALL_FLAGS) -l $(BENCH_LIB) . \
	  >build/bench/tessarok-install.log 2>&1 || { cat build/bench/tessarok-install.log; exit 1; }

# Accuracy on real data sets against the usual contenders (see bench/README.md). Quick run:
# `make bench-real BENCH_SEEDS=1 BENCH_ONLY=boston,pima,lung`.
BENCH_SEEDS ?= 3
bench-real: bench-real-lib
	R_LIBS=$(BENCH_LIB) BENCH_ONLY=$(BENCH_ONLY) BENCH_SEEDS=$(BENCH_SEEDS) \
	  Rscript --vanilla bench/real_data.R

# The default fit against the linear model on small data sets that ship with R, over many random
# splits; `BENCH_SETS=real` takes the accuracy benchmark's sets of up to 3 000 rows instead, and
# `BENCH_CONTENDERS=nnet,ranger,boost,boost_tuned` scores those contenders too.
# Quick run: `make bench-small BENCH_SPLITS=3 BENCH_ONLY=cox`.
BENCH_SPLITS ?= 10
BENCH_SETS ?=
BENCH_CONTENDERS ?=
bench-small: bench-real-lib
	R_LIBS=$(BENCH_LIB) BENCH_ONLY=$(BENCH_ONLY) BENCH_SPLITS=$(BENCH_SPLITS) BENCH_SETS=$(BENCH_SETS) \
	  BENCH_CONTENDERS=$(BENCH_CONTENDERS) Rscript --vanilla bench/small_data.R

# Settings of the default fit compared on 10 000 to 20 000 rows, wide data among them (the
# default against batches of 32 unless BENCH_SETTINGS says otherwise). Quick run:
# `make bench-large BENCH_SPLITS=1 BENCH_ONLY=letters,sim_cox`.
BENCH_LARGE_SPLITS ?= 3
bench-large: bench-real-lib
	OPENBLAS_NUM_THREADS=1 R_LIBS=$(BENCH_LIB) BENCH_ONLY=$(BENCH_ONLY) \
	  BENCH_SPLITS=$(BENCH_LARGE_SPLITS) Rscript --vanilla bench/large_data.R

# Spread across seeds of a rare-event Poisson fit (car claims), by stopping rule, before and
# after balancing. Quick run: `make bench-rare BENCH_SEEDS=2 BENCH_ONLY=default`.
bench-rare: bench-real-lib
	R_LIBS=$(BENCH_LIB) BENCH_ONLY=$(BENCH_ONLY) BENCH_SEEDS=$(BENCH_SEEDS) \
	  Rscript --vanilla bench/rare_events.R

# The default fit on every data frame of 14 data packages against the linear model and the
# forest (bench/package_sweep.R): about 1 000 responses, 7 minutes on 14 cores. Quick run:
# `make bench-sweep BENCH_SWEEP_SPLITS=1 BENCH_MAX_ROWS=100`.
BENCH_SWEEP_SPLITS ?= 3
BENCH_CORES ?= 4
BENCH_MAX_ROWS ?= 20000
bench-sweep: bench-real-lib
	R_LIBS=$(BENCH_LIB) Rscript tools/install_cran_into.R $(BENCH_LIB) \
	  carData ISLR HSAUR3 openintro faraway
	OPENBLAS_NUM_THREADS=1 R_LIBS=$(BENCH_LIB) BENCH_ONLY=$(BENCH_ONLY) BENCH_CORES=$(BENCH_CORES) \
	  BENCH_SPLITS=$(BENCH_SWEEP_SPLITS) \
	  BENCH_MAX_ROWS=$(BENCH_MAX_ROWS) Rscript --vanilla bench/package_sweep.R

# Time of a default fit of 20 000 rows per family on one core. Quick run:
# `make bench-time BENCH_ONLY=gaussian`.
bench-time: setup
	mkdir -p build/bench $(BENCH_LIB) && MAKEFLAGS=-j2 R CMD INSTALL $(R_INSTALL_FLAGS) -l $(BENCH_LIB) . \
	  >build/bench/tessarok-install.log 2>&1 || { cat build/bench/tessarok-install.log; exit 1; }
	R_LIBS=$(BENCH_LIB) OPENBLAS_NUM_THREADS=1 BENCH_ONLY=$(BENCH_ONLY) \
	  Rscript --vanilla bench/default_fit_time.R

clean:
	rm -rf build
	find src -name '*.o' -delete -o -name '*.so' -delete
