#!/usr/bin/env bash
# Checks that every tracked C++ file keeps the house style (.clang-format): lists every
# file that differs and exits 1. To format them instead:
#   git ls-files '*.cpp' '*.h' '*.mm' '*.c' | xargs clang-format -i
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
command -v clang-format >/dev/null || { echo "format_check: clang-format is missing (scripts/setup.sh installs it)" >&2; exit 1; }
mapfile -t files < <(git ls-files '*.cpp' '*.h' '*.mm' '*.c')
unformatted=()
for file in "${files[@]}"; do
  clang-format --style=file --dry-run --Werror "$file" >/dev/null 2>&1 || unformatted+=("$file")
done
if [ ${#unformatted[@]} -gt 0 ]; then
  echo "format_check: not in the house style (.clang-format): ${unformatted[*]}" >&2
  exit 1
fi
echo "format_check: ${#files[@]} files in the house style"
