#!/bin/sh
# Installs playwright-core for the browser test into FOLDER (which holds
# package.json and package-lock.json), from the npm registry, exactly as the
# lock file says. Skips the registry when that version is in place already.
# Usage: npm_setup.sh FOLDER
set -eu
cd "$1"
want=$(node -e 'console.log(require("./package-lock.json").packages["node_modules/playwright-core"].version)')
have=$(node -e 'try { console.log(require("./node_modules/playwright-core/package.json").version) } catch (e) { console.log("") }')
if [ "$want" = "$have" ]; then
  echo "playwright-core $have is in place"
  exit 0
fi
npm ci --no-audit --no-fund
