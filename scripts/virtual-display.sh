# Sourced by the scripts that run Wine: start_virtual_display LOG [SCREEN] starts an Xvfb of
# their own and exports DISPLAY; xvfb_pid holds the server's process for the caller to stop.
# The server picks a free display itself and tells it once it is ready (-displayfd), so two
# runs started at the same moment never meet on one display.
start_virtual_display() {
  local log=$1 screen=${2:-1280x1024x24} number_file
  number_file=$(mktemp)
  Xvfb -displayfd 3 -nolisten tcp -screen 0 "$screen" 3>"$number_file" >"$log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 200); do
    [ -s "$number_file" ] && break
    sleep 0.1
  done
  local number
  number=$(tr -dc 0-9 <"$number_file")
  rm -f "$number_file"
  if [ -z "$number" ]; then
    echo "no virtual display (see $log)" >&2
    return 1
  fi
  export DISPLAY=":$number"
}
