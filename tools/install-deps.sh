#!/usr/bin/env bash
# Installs the Debian packages the build needs, quietly, and only those that are missing.
#   tools/install-deps.sh          what the build and the tests need (Python 3 and Chromium for
#                                  the report's browser test; pybind11, numpy, pytest, Dask
#                                  distributed and matplotlib for the Python package)
#   tools/install-deps.sh --fuzz   that and clang with its sanitizer and libFuzzer runtimes
#   tools/install-deps.sh --bench  that and OpenCV's documentation, whose example photographs the
#                                  correlation benchmark (and a test) cut templates from
set -euo pipefail
packages=(cmake make g++ libopencv-core-dev libopencv-imgproc-dev libopencv-imgcodecs-dev
          nlohmann-json3-dev libeigen3-dev libgtest-dev libbenchmark-dev clang-format git python3
          python3-jsonschema chromium pybind11-dev python3-dev python3-numpy python3-pytest
          python3-distributed python3-matplotlib)
case "${1:-}" in
  --fuzz) packages+=(clang-14 libclang-rt-14-dev) ;;
  --bench) packages+=(opencv-doc) ;;
  "") ;;
  *) echo "usage: $0 [--fuzz | --bench]" >&2; exit 2 ;;
esac
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing missing packages: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
