# The demo's mail part, sourced by demo.sh after its main part: it uses the
# gateway home, the running adapter and the functions (say, note, fail, gwy,
# run_gateway, wait_gateway, dos_text) and settings that demo.sh made.
#
# A mail with a quoted-printable UTF-8 text and an attachment becomes a
# telex at the simulator, its sender gets the Sent notice as mail, and a
# telex from the line arrives as mail for its ATTN: name. Run as root with
# Postfix (and python3) installed, the demo starts a private Postfix below
# build/demo (its own configuration and queue, smtpd on 127.0.0.1 at a free
# port), sends the mail over SMTP and lets Postfix carry the mail both ways;
# otherwise (or with DEMO_MAIL_POSTFIX=0) the same path goes through the gwy
# commands alone.

MAIL_DEMO="$DEMO/mail"
MAIL_POSTFIX=""  # the private Postfix's folder once it is started
# Stops the private Postfix's master by the pid it wrote; the master ends its
# daemons.
mail_stop_postfix() {
  [ -n "$MAIL_POSTFIX" ] || return 0
  local pid
  pid=$(tr -d ' ' <"$MAIL_POSTFIX/queue/pid/master.pid" 2>/dev/null || true)
  MAIL_POSTFIX=""
  [ -n "$pid" ] || return 0
  kill -TERM "$pid" 2>/dev/null || true
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null || true
}
# Waits up to $1 seconds for the command after it to succeed.
mail_wait() {
  local limit=$1
  shift
  for _ in $(seq $((limit * 5))); do "$@" && return 0; sleep 0.2; done
  "$@"
}
mail_count() { find "$1" -path '*/new/*' -type f 2>/dev/null | wc -l; }
mail_outbox() { find "$DEMO/outbox" -name '*.tlx' | wc -l; }
mail_outlist() { gwy showrecs 'TRANSITLIST\OUTLIST' | grep -c ' Pending \| Sent \| Failed \| Rejected ' || true; }
# The body of the newest mail under a Maildir, with its chosen header lines.
mail_show() {
  local file
  file=$(find "$1" -path '*/new/*' -type f -printf '%T@ %p\n' | sort -n | tail -1 | cut -d' ' -f2-)
  [ -n "$file" ] || fail "no mail under $1"
  echo "--- ${file#"$DEMO"/}"
  awk 'body { print; next } /^$/ { body = 1; print; next } /^(From|To|Subject|X-Telex-[A-Za-z]+):/' "$file"
}

mail_via_postfix=0
if [ "$(id -u)" = 0 ] && [ -x /usr/sbin/postfix ] && command -v python3 >/dev/null; then mail_via_postfix=1; fi
[ "${DEMO_MAIL_POSTFIX:-1}" = 0 ] && mail_via_postfix=0

rm -rf "$MAIL_DEMO"
mkdir -p "$MAIL_DEMO"
cat >"$MAIL_DEMO/order.eml" <<'EOF'
From: Anna <anna@mail.demo>
To: JONES <123456@lan>
Subject: Order 4712
MIME-Version: 1.0
Content-Type: multipart/mixed; boundary="part"

--part
Content-Type: text/plain; charset=utf-8
Content-Transfer-Encoding: quoted-printable

Gr=C3=BC=C3=9Fe aus M=C3=BCnchen!
Please send three more boxes, as in the list attached.
--part
Content-Type: text/csv; name="order.csv"
Content-Disposition: attachment; filename="order.csv"
Content-Transfer-Encoding: base64

aXRlbTtjb3VudApib3hlczszCg==
--part--
EOF
printf 'JONES        jones@mail.demo\n*            postmaster@mail.demo\n' >"$GWY_HOME/SETUP/MAILMAP"
cp "$GWY_HOME/GWY.BAT" "$MAIL_DEMO/GWY.BAT.before"

if [ "$mail_via_postfix" = 1 ]; then
  say "Mail in and out behind a private Postfix (below ${MAIL_DEMO#"$ROOT"/}/postfix)"
  top="$MAIL_DEMO/postfix"
  mkdir -p "$top/conf" "$top/queue" "$top/data" "$MAIL_DEMO/mailboxes"
  cp /etc/postfix/main.cf /etc/postfix/master.cf "$top/conf/"
  chown postfix "$top/data"
  port=$(python3 -c "import socket;s=socket.socket();s.bind(('127.0.0.1',0));print(s.getsockname()[1])")
  # The pipe transport runs gwy as nobody, as a real one runs it as the
  # gateway's user: the home and the virtual mailboxes belong to it.
  mkdir -p "$MAIL_DEMO/lock"
  chown -R nobody:nogroup "$GWY_HOME" "$MAIL_DEMO/mailboxes" "$MAIL_DEMO/lock"
  pipe="/usr/bin/env KAVLO_RUNDIR=$KAVLO_RUNDIR KAVLO_LOCKDIR=$MAIL_DEMO/lock $BIN/gwy -C $GWY_HOME"
  pipe="$pipe queue --mail --sender \${sender} --recipient \${recipient}"
  postconf -c "$top/conf" -e "queue_directory=$top/queue" "data_directory=$top/data" \
    inet_interfaces=127.0.0.1 inet_protocols=ipv4 myhostname=gw.demo mydestination= relayhost= \
    mynetworks=127.0.0.0/8 alias_maps= alias_database= smtputf8_enable=no \
    "maillog_file=$top/maillog" "maillog_file_prefixes=$top" \
    "transport_maps=inline:{lan=telex:}" telex_destination_recipient_limit=1 \
    virtual_mailbox_domains=mail.demo "virtual_mailbox_base=$MAIL_DEMO/mailboxes" \
    "virtual_mailbox_maps=inline:{anna@mail.demo=anna/,jones@mail.demo=jones/,postmaster@mail.demo=postmaster/}" \
    virtual_uid_maps=static:65534 virtual_gid_maps=static:65534
  awk -v port="$port" '$1 == "smtp" && $2 == "inet" { print "127.0.0.1:" port " inet n - n - - smtpd"; next }
    { print }' /etc/postfix/master.cf >"$top/conf/master.cf"
  grep -q '^postlog ' "$top/conf/master.cf" || echo "postlog unix-dgram n - n - 1 postlogd" >>"$top/conf/master.cf"
  printf 'telex unix - n n - 1 pipe\n  flags=R user=nobody argv=%s\n' "$pipe" >>"$top/conf/master.cf"
  postfix -c "$top/conf" check || fail "postfix check refused the private configuration"
  # From here on every way out of the demo stops the private Postfix.
  MAIL_POSTFIX=$top
  trap 'mail_stop_postfix; cleanup' EXIT
  postfix -c "$top/conf" start 2>/dev/null || fail "the private Postfix did not start (see $top/maillog)"
  mail_wait 30 test -s "$top/queue/pid/master.pid" || fail "the private Postfix wrote no pid"
  mail_wait 30 python3 -c "import smtplib;smtplib.SMTP('127.0.0.1',$port,timeout=5).quit()" ||
    fail "the private Postfix does not answer on port $port (see $top/maillog)"
  note "Postfix's master runs as pid $(tr -d ' ' <"$top/queue/pid/master.pid") with smtpd on 127.0.0.1:$port; mail to the domain lan" \
    "goes to the pipe transport telex (gwy queue --mail as nobody), mail to mail.demo into Maildirs."
  grep -A1 '^telex ' "$top/conf/master.cf"
  # postqueue looks at the private instance.
  export MAIL_CONFIG="$top/conf"
  # SMTP submission, as under the systemd unit (a setgid sendmail cannot work there).
  DELIVER_LINE="gwy deliver --smtp 127.0.0.1:$port"
  NOTIFY_LINE="gwy notify --smtp 127.0.0.1:$port"
  NOTICES="$MAIL_DEMO/mailboxes/anna"
  DELIVERED="$MAIL_DEMO/mailboxes/jones"
else
  say "Mail in and out through the gwy commands (no private Postfix here)"
  note "Run the demo as root with postfix and python3 installed (apt-get install postfix python3) to see" \
    "the same path behind a private Postfix: SMTP in, the notice and the telex out by SMTP."
  mkdir -p "$DRIVE_C/MAILDIRS"
  DELIVER_LINE='gwy deliver --maildir C:\MAILDIRS\TELEXES'
  NOTIFY_LINE='gwy notify --maildir C:\MAILDIRS\NOTICES'
  NOTICES="$DRIVE_C/MAILDIRS/NOTICES"
  DELIVERED="$DRIVE_C/MAILDIRS/TELEXES"
fi

say "GWY.BAT with the mail lines after the server: received telexes go out as mail, senders are told"
# (The lines come through the environment: awk -v would take their
# backslashes for escapes.)
DELIVER_LINE=$DELIVER_LINE NOTIFY_LINE=$NOTIFY_LINE awk \
  '{ print } /^ *kavlomar / { print "    " ENVIRON["DELIVER_LINE"] "\r"; print "    " ENVIRON["NOTIFY_LINE"] "\r" }' \
  "$MAIL_DEMO/GWY.BAT.before" >"$GWY_HOME/GWY.BAT"
grep -qF "$NOTIFY_LINE" "$GWY_HOME/GWY.BAT" || fail "GWY.BAT has no server line to put the mail lines after"
dos_text "$GWY_HOME/GWY.BAT"
note "SETUP\\MAILMAP gives the address of an ATTN: name; * is the administrator:"
cat "$GWY_HOME/SETUP/MAILMAP"

say "A mail to the telex 123456: a quoted-printable UTF-8 text and an attachment"
cat "$MAIL_DEMO/order.eml"
records_before=$(mail_outlist)
if [ "$mail_via_postfix" = 1 ]; then
  python3 - "$port" "$MAIL_DEMO/order.eml" <<'EOF'
import smtplib, sys
with smtplib.SMTP('127.0.0.1', int(sys.argv[1]), timeout=30) as smtp:
    smtp.sendmail('anna@mail.demo', ['123456@lan'], open(sys.argv[2], 'rb').read())
EOF
  echo "demo: sent by SMTP to 127.0.0.1:$port, from anna@mail.demo to 123456@lan"
  mail_queued() { [ "$(mail_outlist)" -gt "$records_before" ]; }
  mail_wait 60 mail_queued || fail "Postfix did not hand the mail to gwy queue --mail (see $top/maillog)"
  { grep -E 'relay=telex' "$top/maillog" || true; } | tail -1 | sed 's/^.*: to=/postfix: to=/'
else
  queued=$(gwy queue --mail --sender anna@mail.demo --recipient 123456@lan <"$MAIL_DEMO/order.eml")
  echo "demo: piped into gwy queue --mail --sender anna@mail.demo --recipient 123456@lan, as a mail server's" \
    "pipe transport does: mail $queued"
fi
note "Its record, the last of OUTLIST:"
gwy showrecs 'TRANSITLIST\OUTLIST' | awk 'NR == 2 { print } NR > 2 && /^ *[0-9]+ +[0-9]+ / { last = "" }
  NR > 2 { last = last $0 "\n" } END { printf "%s", last }'
mail_number=$(find "$GWY_HOME/MAIL" -name '*.TXT' -printf '%T@ %f\n' | sort -n | tail -1 | cut -d' ' -f2)
note "The mail's text as the server reads it, MAIL\\$mail_number (code page 437, shown here as UTF-8):"
dos_text "$GWY_HOME/MAIL/$mail_number" | iconv -f CP437 -t UTF-8
note "The attachment is MAIL\\${mail_number%.TXT}.A01, named in the text's head."

printf 'ATTN: JONES\nTHANK YOU FOR ORDER 4712.\nTHREE BOXES LEAVE TODAY.\nBETA D\n' >"$MAIL_DEMO/thanks.txt"
mv "$MAIL_DEMO/thanks.txt" "$DEMO/inbox/thanks"
echo "demo: a telex from the line for JONES dropped into the adapter's inbox"

say "The gateway PC runs its loop until the telex is out, its sender told and the received telex mailed"
outbox_before=$(mail_outbox)
run_gateway "$MAIL_DEMO/gwy-run.log" --duration 120 --pause 1 >/dev/null
# Done once the gateway has recorded it all too (the notice in NOTIFIED,
# INLIST empty): the loop is not stopped in the middle of a command that has
# handed its mail over and not yet recorded it.
mail_done() {
  [ "$(mail_outbox)" -gt "$outbox_before" ] && [ "$(mail_count "$NOTICES")" -ge 1 ] &&
    [ "$(mail_count "$DELIVERED")" -ge 1 ] &&
    grep -q "^MAIL ${mail_number%.TXT} " "$GWY_HOME/TRANSITLIST/NOTIFIED" 2>/dev/null &&
    gwy showrecs 'TRANSITLIST\INLIST' 2>/dev/null | grep -q ': 0 records'
}
mail_wait 100 mail_done || true
kill -TERM "$GWY_PID" 2>/dev/null || true
wait_gateway
grep -E '^gwy: (told|delivered|[1-9][0-9]* (notices|delivered))|^GWY      - (Boot|The loop)' "$MAIL_DEMO/gwy-run.log" |
  grep -v ' 0 notices sent, 0 not\| 0 delivered, 0 kept' || true
mail_done || fail "the mail path did not complete in time (see $MAIL_DEMO/gwy-run.log)"

say "The telex at the simulator"
telex=$(find "$DEMO/outbox" -name '*.tlx' -printf '%T@ %p\n' | sort -n | tail -1 | cut -d' ' -f2-)
echo "--- ${telex#"$DEMO"/}"
dos_text "$telex"
note "The umlauts as the conversion table spells them for a teleprinter; the attachment's text follows the mail's."

say "The Sent notice in the sender's Maildir"
mail_show "$NOTICES"
say "The received telex as mail to the address SETUP\\MAILMAP gives JONES"
mail_show "$DELIVERED"
note "TRANSITLIST\\NOTIFIED lists the mails told:"
cat "$GWY_HOME/TRANSITLIST/NOTIFIED"

say "Three more turns of the loop: nothing is sent, told or delivered twice"
"$BIN/gwy" -C "$GWY_HOME" run --turns 3 --pause 0 >"$MAIL_DEMO/gwy-more.log" 2>&1 ||
  fail "gwy run --turns 3 failed (see $MAIL_DEMO/gwy-more.log)"
{ grep -E '^gwy: ' "$MAIL_DEMO/gwy-more.log" || true; } | sort | uniq -c
if [ "$mail_via_postfix" = 1 ]; then
  mail_wait 30 sh -c 'postqueue -p | grep -q "Mail queue is empty"' || fail "mail left in Postfix's queue"
fi
[ "$(mail_outbox)" -eq $((outbox_before + 1)) ] && [ "$(mail_count "$NOTICES")" -eq 1 ] &&
  [ "$(mail_count "$DELIVERED")" -eq 1 ] || fail "something of the mail path was repeated"
note "Still one telex at the simulator, one notice and one delivered mail."

# The rest of the demo runs without the mail lines and without Postfix.
cp "$MAIL_DEMO/GWY.BAT.before" "$GWY_HOME/GWY.BAT"
if [ "$mail_via_postfix" = 1 ]; then
  mail_stop_postfix
  trap cleanup EXIT
  unset MAIL_CONFIG
  chown -R 0:0 "$GWY_HOME"
  note "The private Postfix is stopped; the home belongs to root again for the rest of the demo."
fi
