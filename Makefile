# Entry points: `make demo` runs the main job, `make test` runs every test. Both do all set-up.
.PHONY: setup install test demo check fuzz clean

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

check: setup
	rm -rf build/check && mkdir -p build/check
	cd build/check && R CMD build --no-manual ../.. && \
	  _R_CHECK_CRAN_INCOMING_REMOTE_=false R CMD check --no-manual tessarok_*.tar.gz

clean:
	rm -rf build
	find src -name '*.o' -delete -o -name '*.so' -delete
