#!/bin/sh
# mandoc's lint at the warning level, less its warning that the page's date
# is later than today's: that one is about the clock the lint runs under,
# not about the page.
# Usage: lint_page.sh MANDOC PAGE
out=$("$1" -T lint -W warning "$2" 2>&1)
rest=$(printf '%s\n' "$out" | grep -v -e 'date in the future' -e '^$')
if [ -n "$rest" ]; then
  printf '%s\n' "$rest"
  exit 1
fi
