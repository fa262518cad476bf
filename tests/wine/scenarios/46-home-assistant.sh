# Home Assistant over MQTT from the Windows program (its own MQTT client), through Wine's
# sockets to Debian's mosquitto on loopback with logins: the retained discovery config and
# "online", a band set on its number's command topic reaching the card and the line
# protocol, a change on the line protocol reaching the number's state, "offline" after a
# clean quit (the goodbye) and after a kill (the broker's last will).
command -v mosquitto >/dev/null && command -v mosquitto_sub >/dev/null ||
  { fail "mosquitto and mosquitto-clients are not installed (scripts/install-deps.sh test)"; return; }
start_fake --model stx --gains 0,0,0,0,0,0,0,0,0,0 || return

BROKER_PORT=$(client free-port)
broker="$SCEN_DIR/broker"
mkdir -p "$broker"
mosquitto_passwd -b -c "$broker/passwords" orvatone secret >/dev/null 2>&1
chmod 600 "$broker/passwords"
# As root, mosquitto would turn into the user "mosquitto", who cannot read our folder.
printf 'listener %s 127.0.0.1\nallow_anonymous false\npassword_file %s\npersistence false\nuser %s\n' \
  "$BROKER_PORT" "$broker/passwords" "$(id -un)" >"$broker/mosquitto.conf"
mosquitto -c "$broker/mosquitto.conf" >"$broker/out.log" 2>&1 &
STARTED_PIDS+=($!)
client wait-listening "$BROKER_PORT" 10 || { fail "the broker did not listen"; return; }
sub() { mosquitto_sub -h 127.0.0.1 -p "$BROKER_PORT" -u orvatone -P secret "$@"; }
pub() { mosquitto_pub -h 127.0.0.1 -p "$BROKER_PORT" -u orvatone -P secret "$@"; }
# The retained payload of TOPIC, or nothing within a second.
retained() { sub -t "$1" -C 1 -W 1 2>/dev/null; }

mkdir -p "$SCEN_DIR/appdata/OrvatoneServer"
printf 'secret\r\n' >"$SCEN_DIR/appdata/OrvatoneServer/mqtt-password"
WEB_PORT=$(client free-port)
INI_TEXT="[Setup]\r\nPort=%s\r\nAutostart=0\r\nWebPort=$WEB_PORT\r\n[MQTT]\r\nEnabled=1\r\nHost=127.0.0.1\r\nPort=$BROKER_PORT\r\nUser=orvatone\r\nKeepAlive=5\r\n"
start_server
server_listening || return

config=$(sub -t 'homeassistant/number/+/band_1000/config' -C 1 -W 30 2>/dev/null)
expect_contains "$config" '"model":"Orvatone"' "the 1 kHz number's discovery config"
field() { sed -n "s/.*\"$1\":\"\\([^\"]*\\)\".*/\\1/p" <<<"$config"; }
command=$(field command_topic)
state=$(field state_topic)
availability=$(sed -n 's/.*"availability":\[{"topic":"\([^"]*\)".*/\1/p' <<<"$config")
[ -n "$command" ] && [ -n "$state" ] && [ -n "$availability" ] || { fail "topics in [$config]"; return; }
eventually_eq 20 online "the device is online" retained "$availability"

levels_now() { client lines "$PORT" 1 | levels_of; }
pub -t "$command" -m 3
eventually_eq 30 "0 0 0 0 0 3 0 0 0 0" "the number's command reaches the card" levels_now
eventually_eq 20 3 "the number's state follows" retained "$state"
client lines "$PORT" "3 1000 -2" >/dev/null
eventually_eq 30 -2 "a change on the line protocol reaches the number's state" retained "$state"

stop_server
eventually_eq 20 offline "offline after a clean quit" retained "$availability"

start_server "$PORT"
server_listening || return
eventually_eq 30 online "online again" retained "$availability"
kill -9 "$SERVER_PID" 2>/dev/null
wait "$SERVER_PID" 2>/dev/null
SERVER_PID=""
eventually_eq 20 offline "offline after a kill: the last will" retained "$availability"
grep -q "secret" "$SCEN_DIR/server.out" && fail "the password was in the program's output"
expect_contains "$(cat "$SCEN_DIR/server.out")" "MQTT: connected to 127.0.0.1:$BROKER_PORT" "the connection told"
