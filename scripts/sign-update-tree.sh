#!/usr/bin/env bash
# Signs an update tree for probeupdate: writes update.manifest at the tree's root (one
# line per file: SHA-256, size in bytes, path from the root) and its detached Ed25519
# signature update.manifest.sig, made with the private key file given.
#
#   bash scripts/sign-update-tree.sh TREE_DIR PRIVATE_KEY.pem
#
# A key pair for releases (keep the private half off the build machines and out of the
# repository; put the printed public key into updater/releasekey.h):
#   openssl genpkey -algorithm ed25519 -out release-key.pem
#
# Run it on the finished tree, just before the upload: a file changed afterwards no
# longer matches and is not installed. Symbolic links are not listed (the updater does
# not follow them).
set -euo pipefail
export LC_ALL=C

if [ $# -ne 2 ]; then
  echo "usage: $0 TREE_DIR PRIVATE_KEY.pem" >&2
  exit 2
fi
tree=${1%/}
key=$2
[ -d "$tree" ] || { echo "not a folder: $tree" >&2; exit 2; }
[ -r "$key" ] || { echo "cannot read the key: $key" >&2; exit 2; }
if [ "$(openssl pkey -in "$key" -noout -text 2>/dev/null | head -n1)" != "ED25519 Private-Key:" ]; then
  echo "not an Ed25519 private key: $key" >&2
  exit 2
fi

manifest="$tree/update.manifest"
signature="$tree/update.manifest.sig"
tmp=$(mktemp "$tree/.update.manifest.XXXXXX")
trap 'rm -f "$tmp" "$tmp.sig"' EXIT

(cd "$tree" && find . -type f ! -path ./update.manifest ! -path ./update.manifest.sig \
                      ! -name '.update.manifest.*' -print0) |
  sort -z |
  while IFS= read -r -d '' rel; do
    path=${rel#.}
    case $path in
      *$'\n'* | *$'\r'*) echo "a file name holds a line break: $path" >&2; exit 1 ;;
    esac
    file="$tree$path"
    hash=$(sha256sum < "$file")
    size=$(stat -c %s -- "$file")
    printf '%s %s %s\n' "${hash%% *}" "$size" "$path"
  done > "$tmp"

openssl pkeyutl -sign -inkey "$key" -rawin -in "$tmp" -out "$tmp.sig"
mv -f "$tmp" "$manifest"
mv -f "$tmp.sig" "$signature"
chmod 0644 "$manifest" "$signature"
trap - EXIT

echo "signed $(wc -l < "$manifest") files in $manifest" >&2
echo "public key (the one updater/releasekey.h must hold):" >&2
openssl pkey -in "$key" -pubout
