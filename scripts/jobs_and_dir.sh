# Sourced by the scripts that take "[-j N] [BUILD_DIR]": sets `jobs` (default every core) and
# `dir` (default $1), and leaves with the usage line on anything else.
# Usage: parse_jobs_and_dir DEFAULT_DIR "$@"
usage() { echo "usage: $0 [-j N] [BUILD_DIR]" >&2; exit 2; }
parse_jobs_and_dir() {
  local default_dir=$1
  shift
  jobs=$(nproc)
  dir=
  while [ $# -gt 0 ]; do
    case "$1" in
      -j) [ $# -ge 2 ] || usage; jobs=$2; shift 2 ;;
      -j*) jobs=${1#-j}; shift ;;
      -*) usage ;;
      *) [ -z "$dir" ] || usage; dir=$1; shift ;;
    esac
  done
  [[ "$jobs" =~ ^[1-9][0-9]*$ ]] || usage
  dir=${dir:-$default_dir}
}
