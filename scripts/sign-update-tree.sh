#!/usr/bin/env bash
# Signs an update tree for probeupdate, just before the upload:
#
#   bash scripts/sign-update-tree.sh TREE_DIR PRIVATE_KEY.pem VERSION [TARGET]
#
# TREE_DIR holds the program folder's files as they are to be installed, copyprobe at its
# root. VERSION is the release's version exactly as the version table will announce it:
# the version copyprobe carries, without its dots (1.0.0.2 is 1002). The script reads
# that version from TREE_DIR/copyprobe and refuses to sign when it is not VERSION, since
# such a release would be due again at every start. TARGET is the table's row, cprobe
# unless given. The updater installs the tree only while the table announces that same
# version and it is newer than the installed one, so an older signed tree cannot be
# served again.
#
# Writes update.manifest at the tree's root and its detached Ed25519 signature
# update.manifest.sig, made with the private key (scripts/make-release-key.sh). The
# manifest is UTF-8 text, one record a line, fields separated by single blanks:
#
#   target cprobe
#   version 1002                                  VERSION, the table's text
#   folder /data                                  every folder of the tree
#   file <SHA-256 in hex> <size in bytes> /data/x.dat   every file of the tree
#
# These four keys and the version as the table's digits are all that every updater in
# the field reads; it refuses a manifest with any other line, and installs only when the
# version line is the table's text exactly. The release's dotted version is not written:
# the updater reads it from the copyprobe the manifest signs, to install only a release
# newer than the installed one.
#
# Paths start at the root and run to the end of the line. The updater fetches only the
# files the manifest lists, checks each against its size and hash, makes only the folders
# it lists, and installs all of them or none. A file changed after signing is refused.
# Symbolic links are not listed (the updater does not follow them). A tree that carries
# copyprobe.ini or hosts.json replaces every user's copy of it; the script says so.
set -euo pipefail
export LC_ALL=C

if [ $# -lt 3 ] || [ $# -gt 4 ]; then
  echo "usage: $0 TREE_DIR PRIVATE_KEY.pem VERSION [TARGET]" >&2
  exit 2
fi
tree=${1%/}
key=$2
version=$3
target=${4:-cprobe}
[ -d "$tree" ] || { echo "not a folder: $tree" >&2; exit 2; }
[ -r "$key" ] || { echo "cannot read the key: $key" >&2; exit 2; }
if [ "$(openssl pkey -in "$key" -noout -text 2>/dev/null | head -n1)" != "ED25519 Private-Key:" ]; then
  echo "not an Ed25519 private key: $key" >&2
  exit 2
fi
if ! [[ $version =~ ^[0-9]+$ ]]; then
  echo "VERSION is the version table's text, digits only (1.0.0.2 is 1002): $version" >&2
  exit 2
fi
command -v readelf >/dev/null || { echo "readelf (binutils) is needed to read the version of copyprobe" >&2; exit 2; }
if ! [[ $target =~ ^[A-Za-z0-9_.-]+$ ]]; then
  echo "TARGET is a row name of the version table (letters, digits, _ . -): $target" >&2
  exit 2
fi

# The version note the build puts into every program (owner "copyprobe", type
# 0x43505631): its text, up to the first NUL byte, empty when the file carries none.
program_version() {
  local hex text='' b
  hex=$(readelf --notes --wide -- "$1" 2>/dev/null |
        awk '$1 == "copyprobe" && /0x43505631/ { sub(/.*description data: */, ""); print; exit }') || true
  for b in $hex; do
    [[ $b =~ ^[0-9a-f]{2}$ ]] || return 0
    [ "$b" = 00 ] && break
    text+=$(printf "\\x$b")
  done
  printf '%s' "$text"
}

program="$tree/copyprobe"
if [ -L "$program" ] || [ ! -f "$program" ]; then
  echo "$program: no such program; a release carries the main program at the tree's root" >&2
  exit 2
fi
carried=$(program_version "$program")
if ! [[ $carried =~ ^[0-9]{1,5}\.[0-9]{1,5}\.[0-9]{1,5}\.[0-9]{1,5}$ ]]; then
  echo "$program carries no version (build it from this source tree)" >&2
  exit 2
fi
for part in ${carried//./ }; do
  if [ $((10#$part)) -gt 65535 ]; then
    echo "$program carries the version $carried, whose parts go above 65535" >&2
    exit 2
  fi
done
if [ "${carried//./}" != "$version" ]; then
  echo "$program carries version $carried (${carried//./}), not $version: raise project(copyprobe VERSION ...)," \
       "build again and copy the new programs into the tree, or sign with ${carried//./}" >&2
  exit 2
fi

manifest="$tree/update.manifest"
signature="$tree/update.manifest.sig"
tmp=$(mktemp "$tree/.update.manifest.XXXXXX")
trap 'rm -f "$tmp" "$tmp.sig"' EXIT

# One path a record: UTF-8 text (the updater reads the manifest as such and refuses it
# whole otherwise), no line breaks or other control characters, and none of the names
# that the updater keeps for itself at the root.
check_path() {
  if ! printf '%s' "$1" | iconv -f UTF-8 -t UTF-8 >/dev/null 2>&1; then
    echo "a name is not UTF-8 text: $(printf '%q' "$1")" >&2
    return 1
  fi
  case $1 in
    *[[:cntrl:]]*) echo "a name holds a control character: $1" >&2; return 1 ;;
    /copyprobe.temp | /probeupdate.temp | /.copyprobe.temp.sha256 | /.probeupdate.temp.sha256 | \
    /.update-staging | /.update-staging/*)
      echo "the updater keeps this name for itself: $1" >&2; return 1 ;;
  esac
}

{
  printf 'target %s\nversion %s\n' "$target" "$version"
  (cd "$tree" && find . -mindepth 1 -type d -print0) |
    sort -z |
    while IFS= read -r -d '' rel; do
      path=${rel#.}
      check_path "$path"
      printf 'folder %s\n' "$path"
    done
  (cd "$tree" && find . -type f ! -path ./update.manifest ! -path ./update.manifest.sig \
                        ! -path './.update.manifest.*' -print0) |
    sort -z |
    while IFS= read -r -d '' rel; do
      path=${rel#.}
      check_path "$path"
      file="$tree$path"
      hash=$(sha256sum < "$file")
      size=$(stat -c %s -- "$file")
      printf 'file %s %s %s\n' "${hash%% *}" "$size" "$path"
    done
} > "$tmp"

openssl pkeyutl -sign -inkey "$key" -rawin -in "$tmp" -out "$tmp.sig"
mv -f "$tmp" "$manifest"
mv -f "$tmp.sig" "$signature"
chmod 0644 "$manifest" "$signature"
trap - EXIT

for own in copyprobe.ini hosts.json; do
  if [ -e "$tree/$own" ]; then
    echo "note: the tree carries $own; the update replaces every user's copy of it with this one" >&2
  fi
done
echo "signed version $carried ($version) of $target: $(grep -c '^file ' "$manifest" || true) files in $manifest" >&2
echo "upload the tree to the FTP account's root, then set the $target row of the version table to $version" >&2
