# The three Audio Center titles give the three model names in the slider group's caption,
# and the card is found past decoy devices: near-miss driver names, a device without a
# driver value, and a second card later in enumeration order (all with other gains).
GAINS=8,-4,0,20,-20,4,0,0,12,-8
for model in d2x:"Asus Xonar D2X" d2:"Asus Xonar D2" stx:"Asus Xonar STX"; do
  note "model ${model%%:*}"
  start_fake --model "${model%%:*}" --decoys --gains "$GAINS" || break
  start_server
  server_listening
  expect_eq "$(probe caption)" "${model#*:}" "caption for ${model%%:*}"
  expect_eq "$(client lines "$PORT" 1 | levels_of)" "2 -1 0 5 -5 1 0 0 3 -2" \
    "levels are the card's, not a decoy's"
  stop_server
  stop_fake
  sleep 0.5
done
