// A program started by the tests holds none of the test process's open
// descriptors but the ones it is given: a copy of a socket the test server
// accepted kept that connection open after the server closed or reset it,
// so its client never saw the loss.

#include "Processes.h"
#include "TempDir.h"
#include "Timeouts.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <string>

namespace randomrun {
namespace {

class ChildDescriptors : public testutil::TempDirTest {};

TEST_F(ChildDescriptors, AProgramStartedLaterHoldsNoneOfTheTestsDescriptors) {
    for (const bool control : {false, true}) {
        int ends[2] = {-1, -1};
        ASSERT_EQ(::pipe(ends), 0);  // no close-on-exec, as asio opens its sockets
        apptest::Child::Options o;
        o.argv = {"/bin/sleep", "30"};
        o.env = {"PATH=/usr/bin:/bin"};
        o.cwd = tmp();
        o.log = tmp() / (std::string("sleep-") + (control ? "control" : "plain") + ".log");
        o.control = control;
        apptest::Child child(o);
        ::close(ends[1]);
        // The write end is gone for good only if the child holds no copy of it.
        pollfd p{ends[0], POLLIN, 0};
        const bool ended = ::poll(&p, 1, testutil::scaledMs(3000)) == 1;
        char byte = 0;
        EXPECT_TRUE(ended && ::read(ends[0], &byte, 1) == 0) << "control " << control << ": the child holds the pipe";
        ::close(ends[0]);
        child.stop();
    }
}

}  // namespace
}  // namespace randomrun
