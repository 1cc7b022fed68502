# Sourced by the page benchmarks: one wrk run, read the same way by all,
# and the page request it makes for a user who has logged on.
# wrk_measure CONNECTIONS SECONDS URL [LUA_SCRIPT] prints
# "requests/s p99(ms) non-2xx".
wrk_measure() {
  local args=(-t1 -c"$1" -d"$2s" --latency) out rps p99 bad
  [ -n "${4:-}" ] && args+=(-s "$4")
  out=$(wrk "${args[@]}" "$3")
  rps=$(awk '/^Requests\/sec:/ { print $2 }' <<<"$out")
  p99=$(awk '$1 == "99%" { v = $2; if (v ~ /us$/) { sub(/us$/, "", v); v /= 1000 }
                           else if (v ~ /ms$/) { sub(/ms$/, "", v) } else if (v ~ /s$/) { sub(/s$/, "", v); v *= 1000 }
                           printf "%.2f", v }' <<<"$out")
  bad=$(awk '/Non-2xx/ { print $NF }' <<<"$out")
  echo "$rps $p99 ${bad:-0}"
}

# wrk_post_lua FILE FORM COOKIE writes a wrk script to FILE that posts the
# form text FORM with the session cookie COOKIE ("name=value").
wrk_post_lua() {
  cat >"$1" <<LUA
wrk.method = "POST"
wrk.body = "$2"
wrk.headers["Content-Type"] = "application/x-www-form-urlencoded"
wrk.headers["Cookie"] = "$3"
LUA
}

# session_cookie JAR prints the last cookie of curl's cookie jar JAR as
# "name=value": the session the logon set.
session_cookie() { awk 'NF >= 7 { c = $6 "=" $7 } END { print c }' "$1"; }
