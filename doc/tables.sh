#!/bin/sh
# The README's tables of log lines, bounds and record types and the man
# page's lists of them come from one source each, doc/NAME.tsv (a header
# line, then one row a line, cells apart by tabs, `code` in backquotes).
#
#   tables.sh markdown doc/NAME.tsv           the table as the README has it
#   tables.sh roff doc/NAME.tsv               the same as a man page's list
#   tables.sh readme check|update README.md   compares (or rewrites) every table
#                                             between the README's markers
#   tables.sh page TEMPLATE VERSION DATE PACKAGE
#                                             a man page: each line
#                                             '.\" table: NAME' becomes the list,
#                                             @PACKAGE@ the package that ships it
#   tables.sh operator README.md              the README's sections for the admin
#                                             (operator.md in the daemon's package;
#                                             a link to a file of the tree, which the
#                                             package does not carry, becomes its name)
#
# A table in the README stands between
#   <!-- table: NAME (made from doc/NAME.tsv by doc/tables.sh; edit that) -->
#   <!-- end of table: NAME -->
set -eu
doc=$(cd "$(dirname "$0")" && pwd)

markdown() {
  awk -F '\t' '
    { line = "|"; for (i = 1; i <= NF; ++i) line = line " " $i " |"; print line }
    NR == 1 { line = "|"; for (i = 1; i <= NF; ++i) line = line "---|"; print line }
  ' "$1"
}

# Each row a tagged paragraph: the first cell the tag, the others the text.
roff() {
  awk -F '\t' '
    function escape(text,    out) {
      gsub(/\\/, "\\e", text)
      out = ""
      # `code` stands in bold.
      while (match(text, /`[^`]*`/)) {
        out = out substr(text, 1, RSTART - 1) "\\fB" substr(text, RSTART + 1, RLENGTH - 2) "\\fP"
        text = substr(text, RSTART + RLENGTH)
      }
      out = out text
      if (out ~ /^[.'"'"']/) out = "\\&" out
      return out
    }
    NR == 1 { next }
    {
      print ".TP"
      tag = escape($1)
      if (tag !~ /\\fB/) tag = "\\fB" tag "\\fP"
      print tag
      text = escape($2)
      if ($3 != "" && $3 != "—") text = text " \\(em " escape($3)
      print text
    }
  ' "$1"
}

readme() {
  mode=$1
  readme_file=$2
  made=$(mktemp)
  trap 'rm -f "$made"' EXIT
  awk -v doc="$doc" '
    /^<!-- table: [a-z-]+ / {
      print
      name = $3
      source = doc "/" name ".tsv"
      while ((("sh \"" doc "/tables.sh\" markdown \"" source "\"") | getline row) > 0) print row
      skipping = 1
      next
    }
    /^<!-- end of table: / { skipping = 0 }
    !skipping { print }
  ' "$readme_file" > "$made"
  if [ "$mode" = update ]; then
    cat "$made" > "$readme_file"
  elif ! diff -u "$readme_file" "$made"; then
    echo "README.md's tables differ from doc/*.tsv: edit the .tsv, then run doc/tables.sh readme update README.md" >&2
    exit 1
  fi
}

# The package's name with its hyphens as roff's \-, at which no line breaks.
page() {
  package=$(printf '%s' "$4" | sed 's/-/\\\\-/g')
  while IFS= read -r line; do
    case $line in
      '.\" table: '*) roff "$doc/${line#.\\\" table: }.tsv" ;;
      *) printf '%s\n' "$line" ;;
    esac
  done < "$1" | sed -e "s/@VERSION@/$2/g" -e "s/@DATE@/$3/g" -e "s/@PACKAGE@/$package/g"
}

# The sections an admin needs on the board, where there is no README: from
# "Install it on the board" to "Diagnose it" (pellucam(8) sends the admin to
# them by name, and a test checks that each is here).
operator() {
  printf '# pellucam on the board\n\nFrom the README of pellucam: installing it on the board, configuring,\nrunning and watching it (with Prometheus), diagnosing it. See also\npellucam(8), whose DIAGNOSTICS section takes each warning of the log.\n\n'
  awk '
    /^## / {
      keep = ($0 == "## Install it on the board" || $0 == "## Configure it" || $0 == "## Run and watch it" \
              || $0 == "## Watch it from Prometheus" || $0 == "## Diagnose it")
    }
    keep
  ' "$1" | sed -e '/^<!-- .* -->$/d' \
    -e 's|\[\([^]]*\)\](\([^:)#][^:)]*\))|\1 of pellucam'"'"'s source tree|g'
}

command=$1
shift
case $command in
  markdown) markdown "$@" ;;
  roff) roff "$@" ;;
  readme) readme "$@" ;;
  page) page "$@" ;;
  operator) operator "$@" ;;
  *) echo "tables.sh: unknown command $command" >&2; exit 2 ;;
esac
