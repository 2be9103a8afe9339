#!/usr/bin/env bash
# Makes the release key pair that update trees are signed with, once, in a folder outside
# this source tree:
#
#   bash scripts/make-release-key.sh KEY_DIR
#
# KEY_DIR/release-private.pem  the private half (Ed25519, readable by its owner only):
#                              signs every update tree (scripts/sign-update-tree.sh). Keep
#                              it off the build machines and never commit it.
# KEY_DIR/release-public.pem   the public half: build probeupdate with it,
#                              cmake -DCOPYPROBE_RELEASE_PUBLIC_KEY=KEY_DIR/release-public.pem
#
# Existing key files are never overwritten: programs built with a key accept only trees
# signed with that key.
set -euo pipefail
export LC_ALL=C

if [ $# -ne 1 ]; then
  echo "usage: $0 KEY_DIR" >&2
  exit 2
fi
dir=$1
source_tree=$(cd "$(dirname "$0")/.." && pwd -P)

real=$(realpath -m -- "$dir")
case "$real/" in
  "$source_tree"/*)
    echo "$dir lies inside the source tree $source_tree; make the key outside it" >&2
    exit 2 ;;
esac
umask 077
mkdir -p -- "$real"

private="$real/release-private.pem"
public="$real/release-public.pem"
for f in "$private" "$public"; do
  if [ -e "$f" ]; then
    echo "$f exists already; a new key would lock out every build made with the old one" >&2
    exit 2
  fi
done

tmp=$(mktemp "$real/.release-key.XXXXXX")
trap 'rm -f "$tmp"' EXIT
openssl genpkey -algorithm ed25519 -out "$tmp"
openssl pkey -in "$tmp" -pubout -out "$public"
chmod 0644 "$public"
mv -- "$tmp" "$private"
trap - EXIT

echo "private key: $private (sign each update tree with it; keep it secret)" >&2
echo "public key:  $public" >&2
echo "build with:  cmake -DCOPYPROBE_RELEASE_PUBLIC_KEY=$public ..." >&2
