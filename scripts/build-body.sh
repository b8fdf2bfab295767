# Sourced by scripts/build and scripts/build-asan, which differ only in their
# folder and their configure options; not a command of its own.
#
#   lv_build FOLDER [CMAKE_OPTION...] -- [--fresh] [TARGET...]
#
# --fresh configures anew and has the build clean what it and the tests made
# before building. The folder itself is never deleted: the program built there
# keeps its data in it when started without --data-root.
lv_build() {
  local dir=$1 options=() fresh=() clean=()
  shift
  while [ "$1" != -- ]; do
    options+=("$1")
    shift
  done
  shift
  if [ "${1:-}" = --fresh ]; then
    fresh=(--fresh) clean=(--clean-first)
    shift
  fi
  cmake "${fresh[@]}" -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${options[@]}" >/dev/null
  local jobs=${LV_JOBS:-$(nproc)}
  if (($#)); then
    cmake --build "$dir" -j"$jobs" "${clean[@]}" --target "$@"
  else
    cmake --build "$dir" -j"$jobs" "${clean[@]}"
  fi
}
