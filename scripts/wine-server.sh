# Sourced by the scripts that run Windows programs under Wine.

# start_wine WINE_COMMAND...: starts Wine's server for $WINEPREFIX, to stay
# until `wineserver -k`, and Wine's services, both detached from our output
# (the services inherit the standard output of whatever starts them, and
# would hold a caller's pipe open for ever). The first start makes the
# prefix and may answer non-zero. The prefix's folder is made first:
# `wineserver -p` fails where it is missing, and a server that quits 3 s
# after its last program drops the next one that connects.
start_wine() {
  mkdir -p "$WINEPREFIX"
  (wineserver -p; "$@" cmd /c exit) < /dev/null > /dev/null 2>&1 || true
}
