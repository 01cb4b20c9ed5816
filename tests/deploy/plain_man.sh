# Sourced by the man page tests: a page as plain text, whatever groff's
# terminal default. Overstrikes are asked for (Debian 13's grotty writes SGR
# escapes unless told), then bold and underline are taken out either way.
#   plain_man PAGE [man's options...]
plain_man() {
  local page=$1
  shift
  LC_ALL=C.UTF-8 MANWIDTH=80 GROFF_NO_SGR=1 man "$@" -E UTF-8 -l -Tutf8 "$page" | sed 's/.\x08//g; s/\x1b\[[0-9;]*m//g'
}
