// The public half of the release signing key (Ed25519, PEM), built into the updater.
//
// Every update tree is signed with the private half (scripts/sign-update-tree.sh), which
// never enters this repository or a build. The build writes the public half into the
// program from the PEM file that the CMake option COPYPROBE_RELEASE_PUBLIC_KEY names
// (embed-release-key.cmake); a build without that option holds an empty key and refuses
// every signed update ("no key").
//
// The key is deliberately not read from copyprobe.ini, the command line or the
// environment: whoever can write those must not be able to choose whose updates are
// installed. Tests hand their own key to the job in process (UpdaterSettings::signingKey).
#pragma once

namespace updater {

// Defined in the source the build generates; empty when the build was given no key.
extern const char kReleasePublicKeyPem[];

} // namespace updater
