#!/bin/sh
# Starts the server standalone on the embedded database with a home of its
# own (./home by default), in the foreground; Ctrl-C ends it cleanly.
#
#   scripts/run-server.sh [BUILD_DIR]      (make run: BUILD_DIR=build/release)
#
# Environment: TILLBASE_RUN_HOME (the home, default ./home), TILLBASE_PORT
# (default 8211), TILLBASE_DEMO_DB (the demonstration account set's database,
# default KeppaDemo). The home keeps CONFIG.INI, BackUp/, Data/ (the embedded
# databases), and the per-user settings and class registration of this
# server (XDG directories below the home), so nothing outside it changes.
set -eu

build_dir=${1:-build/release}
server="$build_dir/src/server/tillbase-server"
cli="$build_dir/src/rpc/tillbase-cli"
port=${TILLBASE_PORT:-8211}
home=${TILLBASE_RUN_HOME:-./home}

if [ ! -x "$server" ]; then
  echo "run-server: $server is missing; build first (make release)" >&2
  exit 1
fi

mkdir -p "$home"
home=$(cd "$home" && pwd)

if [ ! -f "$home/CONFIG.INI" ]; then
  # The embedded engine with a SQL Server login "sa" and an empty password.
  printf '[SERVER]\r\nDBServerName=(local)\r\nDataBaseName=master\r\nLoginName=sa\r\nWindowsSecurity=False\r\n[DATABASE]\r\nDriver=embedded\r\n' \
    > "$home/CONFIG.INI"
  echo "run-server: wrote $home/CONFIG.INI (embedded database, login sa)"
fi

# The account-set templates go to the home's Data directory, where new
# account sets are restored from, and so do the upgrade scripts UpdateData
# runs from there. On the embedded database a fresh home
# also gets the demonstration account set at once: database KeppaDemo
# (display name "演示账套"), restored from DemoAcnt and listed in KeppaPosZt
# in master.
tool="$build_dir/src/engine/tools/tillbase-sql"
templates="$build_dir/templates/Data"
demo_db=${TILLBASE_DEMO_DB:-KeppaDemo}
mkdir -p "$home/Data"
for t in KeppaPosBaseData DemoAcnt PosBarCodeIndexes.sql; do
  if [ -f "$templates/$t" ] && { [ ! -f "$home/Data/$t" ] || [ "$templates/$t" -nt "$home/Data/$t" ]; }; then
    cp "$templates/$t" "$home/Data/$t"
  fi
done

ini_value() {  # ini_value KEY: the value of KEY in CONFIG.INI's [DATABASE] section
  tr -d '\r' < "$home/CONFIG.INI" | awk -F= -v key="$1" '
    /^\[/ { section = toupper($0) }
    section == "[DATABASE]" && $1 == key { sub(/^[^=]*=/, ""); print; exit }'
}

driver=$(ini_value Driver)
if [ "${driver:-embedded}" = embedded ] && [ -x "$tool" ] && [ -f "$home/Data/DemoAcnt" ]; then
  engine_dir=$(ini_value DataDir)
  engine_dir=${engine_dir:-Data/engine}
  case "$engine_dir" in /*) ;; *) engine_dir="$home/$engine_dir" ;; esac
  sql_home=$(printf '%s' "$home" | sed "s/'/''/g")
  exists=$("$tool" --data "$engine_dir" -h -1 -W -Q \
    "SET NOCOUNT ON SELECT COUNT(*) FROM sysdatabases WHERE name = '$demo_db'" | tr -d ' \r\n') || exists=error
  if [ "$exists" = 0 ]; then
    if "$tool" --data "$engine_dir" -b -Q "
IF NOT EXISTS(SELECT 1 FROM sysobjects WHERE id = object_id('KeppaPosZt') AND type='U')
  CREATE TABLE KeppaPosZt ([order] INT IDENTITY, dbname VARCHAR(50) NULL, fullname VARCHAR(50) NULL)
restore database $demo_db from disk='$sql_home/Data/DemoAcnt' with move 'keppaxq_data' to '$sql_home/Data/$demo_db.mdf',move 'keppaxq_log' to '$sql_home/Data/$demo_db.ldf'
IF @@ERROR = 0
  insert into KeppaPosZt(dbname, fullname) values('$demo_db', N'演示账套')" > "$home/Data/demo-account-set.log" 2>&1; then
      echo "run-server: created the demonstration account set $demo_db (listed in master..KeppaPosZt)"
    else
      echo "run-server: could not create the demonstration account set (see $home/Data/demo-account-set.log)" >&2
    fi
  fi
fi

export XDG_CONFIG_HOME="$home/.config"
export XDG_DATA_HOME="$home/.local/share"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME"

cat <<EOT
run-server: starting the server on 127.0.0.1:$port with home $home
run-server: call it, for example:
  $cli --port $port GetServerVersion
  $cli --port $port ConnectDB '"pc1", "127.0.0.1"'
  (then ChangeDB '"$demo_db"' works in the demonstration store; operators
   admin with an empty password, manager/Demo2026, cashier/1234)
  $cli --port $port          (a REPL on one session object; .quit ends)
  curl -s http://127.0.0.1:$port/v1/health
run-server: the console (main window, settings, exit) is at http://127.0.0.1:$port/console/
run-server: Ctrl-C stops the server.
EOT

exec "$server" --home "$home" --listen "127.0.0.1:$port"
