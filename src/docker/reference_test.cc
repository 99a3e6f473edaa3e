#include "docker/reference.h"

#include <gtest/gtest.h>

namespace docker {
namespace {

TEST(ReferenceTest, PushTargetMustBeAWellFormedNameInTheRegistry) {
  struct Case {
    std::string ref;
    std::string registry;
    std::string error;  ///< "" when the target is accepted
  };
  const std::string notIn = "the image name is not in the registry";
  const std::string badRepo = "the image name has an invalid repository";
  const std::string badTag = "the image name has an invalid tag";
  const std::string badRegistry = "the registry address is not one the Docker daemon takes as such";
  const Case cases[] = {
      {"127.0.0.1:5000/ns/myapp:v7", "127.0.0.1:5000", ""},
      {"127.0.0.1:5000/myapp", "127.0.0.1:5000", ""},
      {"reg.example.test/a-b/c__d/e.f:1.0_rc-2", "reg.example.test", ""},
      {"localhost/x:1", "localhost", ""},
      {"[::1]:5000/x:1", "[::1]:5000", ""},
      // Names that would act on the user's own images or another registry.
      {"ubuntu:latest", "127.0.0.1:5000", notIn},
      {"myimg:1", "127.0.0.1:5000", notIn},
      {"other.registry.test:5000/stolen:1", "127.0.0.1:5000", notIn},
      {"127.0.0.1:50000/x:1", "127.0.0.1:5000", notIn},
      {"127.0.0.1:5000", "127.0.0.1:5000", notIn},
      {"127.0.0.1:5000/", "127.0.0.1:5000", notIn},
      {"a/../../containers/x:1", "127.0.0.1:5000", notIn},
      // Names that would change the request's path or match by pattern.
      {"a/../../containers/x:1", "a", badRegistry},
      {"127.0.0.1:5000/a/../../containers/x:1", "127.0.0.1:5000", badRepo},
      {"127.0.0.1:5000/a//x:1", "127.0.0.1:5000", badRepo},
      {"127.0.0.1:5000/x*:1", "127.0.0.1:5000", badRepo},
      {"127.0.0.1:5000/X:1", "127.0.0.1:5000", badRepo},
      {"127.0.0.1:5000/x?y=1:1", "127.0.0.1:5000", badRepo},
      {"127.0.0.1:5000/x%2f..:1", "127.0.0.1:5000", badRepo},
      {"127.0.0.1:5000/x-:1", "127.0.0.1:5000", badRepo},
      {"127.0.0.1:5000/x._y:1", "127.0.0.1:5000", badRepo},
      {"127.0.0.1:5000/x:", "127.0.0.1:5000", badTag},
      {"127.0.0.1:5000/x:.1", "127.0.0.1:5000", badTag},
      {"127.0.0.1:5000/x:1/2", "127.0.0.1:5000", badRepo},
      {"127.0.0.1:5000/x:" + std::string(129, 't'), "127.0.0.1:5000", badTag},
      {"127.0.0.1:5000/x@sha256:00", "127.0.0.1:5000", badRepo},
      {"127.0.0.1:5000/x\n:1", "127.0.0.1:5000", badRepo},
      {"127.0.0.1:5000/" + std::string(250, 'x') + ":1", "127.0.0.1:5000",
       "the image name is longer than 255 characters"},
      // A registry the daemon would not take as one sends the push elsewhere.
      {"myregistry/x:1", "myregistry", badRegistry},
      {"/x:1", "", badRegistry},
      {"-a.test/x:1", "-a.test", badRegistry},
      {"a..test/x:1", "a..test", badRegistry},
      {"a.test:/x:1", "a.test:", badRegistry},
      {"a.test:5x/x:1", "a.test:5x", badRegistry},
      {"u@a.test/x:1", "u@a.test", badRegistry},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ref + " in " + c.registry);
    EXPECT_EQ(checkPushTarget(c.ref, c.registry).text(), c.error);
  }
}

}  // namespace
}  // namespace docker
