# The demo's i-Telex part, sourced by demo.sh after its main part (it uses
# demo.sh's say, note, fail, gwy, start_adapter, stop_pid, run_gateway and
# wait_gateway): the adapter on the i-Telex network, one mail sent over it
# to a station on 127.0.0.1, and what the station printed.
[ -x "$BIN/itelexstation" ] || fail "$BIN/itelexstation is missing; build first (make)"

# The last record of OUTLIST as gwy showrecs shows it.
last_record() {
  gwy showrecs 'TRANSITLIST\OUTLIST' | awk '/^ *[0-9]+ +[0-9]+ +TELEX/ { r = "" } { r = r $0 "\n" } END { printf "%s", r }'
}

STATION_PID=""
itelex_stop() {
  stop_pid "$STATION_PID"
  STATION_PID=""
}
# The station goes on every way out, before what demo.sh stops.
ITELEX_OUTER_EXIT=$(trap -p EXIT)
ITELEX_OUTER_EXIT=${ITELEX_OUTER_EXIT#"trap -- '"}
ITELEX_OUTER_EXIT=${ITELEX_OUTER_EXIT%"' EXIT"}
trap "itelex_stop; $ITELEX_OUTER_EXIT" EXIT

say "The i-Telex network: a station on 127.0.0.1, and the adapter on the network in place of the simulation"
rm -f "$DEMO/station.port" "$DEMO/station-printed.txt"
"$BIN/itelexstation" --port-file "$DEMO/station.port" --print-file "$DEMO/station-printed.txt" \
  --answerback "123456 ALPHA CH" --buffer 32 --print-ms 5 >>"$DEMO/itelexstation.log" 2>&1 &
STATION_PID=$!
for _ in $(seq 50); do [ -s "$DEMO/station.port" ] && break; sleep 0.1; done
[ -s "$DEMO/station.port" ] || fail "itelexstation did not start (see $DEMO/itelexstation.log)"
STATION_PORT=$(cat "$DEMO/station.port")
printf '# NUMBER HOST PORT [EXTENSION]\n123456 127.0.0.1 %s\n' "$STATION_PORT" >"$DEMO/phonebook"
stop_pid "$SIM_PID"
SIM_PID=""
start_adapter --line itelex --phonebook "$DEMO/phonebook" --own-number 99999 --answerback-code "KAVLO G"
note "itelexstation plays a teleprinter on the network: it listens on 127.0.0.1 port $STATION_PORT, answers" \
  "\"who are you\" with 123456 ALPHA CH and writes what it printed into $DEMO/station-printed.txt." \
  "telexsim now places the server's calls over TCP; the phonebook $DEMO/phonebook names the station:"
cat "$DEMO/phonebook"

say "A mail for 123456+ALPHA.CH@lan, as a mail server hands it over: gwy queue --mail"
printf '%s\r\n' "From: Smith <smith@lan>" "To: Brown <123456+ALPHA.CH@lan>" "Subject: Paper" \
  "Content-Type: text/plain; charset=us-ascii" "" "The paper arrived today. Thank you." "Regards, Smith" |
  gwy queue --mail --sender smith@lan --recipient 123456+ALPHA.CH@lan >/dev/null
last_record
note "The recipient's local part is the number and the answerback the telex must reach, 123456" \
  "ALPHA CH; the sender and the display name of To: become the record's sender and recipient."

say "The gateway PC runs two turns of its batch loop"
run_gateway "$DEMO/gwy-itelex.log" --turns 2 --pause 1
wait_gateway
[ "$RUN_STATUS" -eq 0 ] || fail "gwy run ended with exit code $RUN_STATUS"
for _ in $(seq 50); do [ -s "$DEMO/station-printed.txt" ] && break; sleep 0.1; done

say "What the station printed"
[ -s "$DEMO/station-printed.txt" ] || fail "the station printed nothing (see $DEMO/telexsim.log)"
dos_text "$DEMO/station-printed.txt"
echo
[ "$(dos_text "$DEMO/station-printed.txt" | grep -c "^123456 ALPHA CH")" -eq 2 ] ||
  fail "the station's answerback is not in what it printed, at the start and at the end"
grep -q "THE PAPER ARRIVED TODAY" "$DEMO/station-printed.txt" || fail "the telex is not in what the station printed"
note "The station started its printer as a real one does (about 5 s) and printed its welcome banner" \
  "with date and time. The gateway asked \"who are you\" then: the answerback 123456 ALPHA CH came back and" \
  "printed there; it holds the ALPHA CH that the address names, so the telex followed, never faster" \
  "than the station printed it. Once all was printed the gateway asked again, and the same answerback" \
  "confirmed that the telex reached that station. The adapter's log tells the call:"
grep -E "calling|answered|printed at the station" "$DEMO/telexsim.log" | tail -3 | sed 's/^/    /'

say "OUTLIST: the mail went over the i-Telex network"
last_record
last_record | grep -q "DELIVERED TO 123456 ALPHA CH" || fail "the mail is not Sent"

# The station and its adapter go; the simulated adapter is back for what follows.
itelex_stop
stop_pid "$SIM_PID"
SIM_PID=""
trap "$ITELEX_OUTER_EXIT" EXIT
start_adapter
