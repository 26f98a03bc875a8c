#!/usr/bin/env bash
# Restarts the local Firebird 3 server the way the scripts start it and
# returns once it listens again. The end-to-end test of a restart in the
# middle of a session runs it (ctest label "reinicio"): every attachment to
# the server is lost, so nothing else may be using it.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
# Whatever the stop did, a server is left running.
stop_firebird || true
start_firebird
