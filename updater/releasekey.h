// The public half of the release signing key (Ed25519, PEM), built into the updater.
//
// Every update tree is signed with the private half (scripts/sign-update-tree.sh), which
// never enters this repository. The source tree carries no key: a release build puts the
// public key printed by the signing script here. Until then every signed update is
// refused ("no key"), unless copyprobe.ini turns the signature check off.
//
// The key is deliberately not read from copyprobe.ini, the command line or the
// environment: whoever can write those must not be able to choose whose updates are
// installed. Tests hand their own key to the job in process (UpdaterSettings::signingKey).
#pragma once

namespace updater {

inline constexpr char kReleasePublicKeyPem[] = "";

} // namespace updater
