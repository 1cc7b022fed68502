#!/bin/bash
# The deploy guide's "Trying it on one machine" steps, run as written in a
# fresh clone of this repository's committed state: the packages, the
# configure and the build of the distribution, the topology up, a logon, a
# failover and down. Fails when any step fails. Root only; builds a whole
# Release tree (minutes).
set -euo pipefail

src=${ZEL_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
[[ $(id -u) -eq 0 ]] || { echo "deploy_doc_test: needs root" >&2; exit 1; }
scratch=$(mktemp -d /var/tmp/zel-deploy-doc.XXXXXX)
# A checkout every account may pass through (the database servers run as
# postgres inside it), as the guide asks.
chmod 0755 "$scratch"
export ZEL_TOPO_NAME=d$$
export ZEL_TOPO_NAME=${ZEL_TOPO_NAME:0:8}
cleanup() {
  [[ -x $scratch/zel/scripts/topology.sh ]] && "$scratch/zel/scripts/topology.sh" down >/dev/null 2>&1
  rm -rf "$scratch"
}
trap cleanup EXIT

# The indented lines after the section's heading up to the first line that
# is neither indented nor empty once the block began.
steps=$(awk '/^## Trying it on one machine/ { on = 1; next }
             on && /^## / { exit }
             on && /^    / { print substr($0, 5); seen = 1; next }
             on && seen && NF { exit }' "$src/docs/deploy.md")
[[ -n $steps ]] || { echo "deploy_doc_test: no steps found in docs/deploy.md" >&2; exit 1; }
printf '%s\n' "$steps" >"$scratch/steps.sh"

git clone -q "$src" "$scratch/zel"
cd "$scratch/zel"
echo "deploy_doc_test: running, in a fresh clone:"
sed 's/^/  /' "$scratch/steps.sh"
if bash -euo pipefail "$scratch/steps.sh" >"$scratch/steps.log" 2>&1; then
  echo "PASS the deploy guide's steps work as written"
else
  tail -30 "$scratch/steps.log"
  echo "FAIL the deploy guide's steps (above: the end of their output)"
  exit 1
fi
