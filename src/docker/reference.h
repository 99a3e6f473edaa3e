#pragma once
// Image references as the Engine API wants them split: "repository" and
// "tag" query parameters for a tag, the repository in the path of a push.

#include <string>

#include "util/error.h"

namespace docker {

struct Reference {
  std::string repository;  ///< "127.0.0.1:5000/ns/app"
  std::string tag;         ///< "v1"; "latest" when the reference names none
};

/// Splits "repo[:tag]" at the last colon after the last slash (a registry
/// port is not a tag). A digest reference ("repo@sha256:...") or an empty
/// repository fails.
util::Result<Reference> splitReference(const std::string& ref);

/// Fails unless `ref` is a well-formed image reference ("name[:tag]", no
/// digest) whose registry is exactly `registry`, itself a registry address
/// the daemon takes as one ("host.name", "host:port", "localhost"): the
/// name the image is tagged and pushed under, which names nothing else and
/// goes nowhere else. The error says what is wrong, without `ref`.
util::Error checkPushTarget(const std::string& ref, const std::string& registry);

/// `s` for a URL path: characters of image names and ids (letters, digits,
/// "-._~/:@") stay, every other byte becomes "%XX".
std::string escapePath(const std::string& s);

}  // namespace docker
