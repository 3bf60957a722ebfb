// fInit's failures against a real install folder, database and log: every
// way it gives -1 leaves its line in the day's log, and the process-wide
// state is what the failed step left. The faults come from the system
// boundary of this program (system_faults.h): the component's own file that
// cannot be found, an allocation that fails.
#include "base/process_state.h"
#include "engine_fixture.h"
#include "store/database.h"
#include "store/settings.h"
#include "system_faults.h"
#include "tarvo/Czu_Excel_Report.h"
#include "tarvo/clsws_zuRPT_OC4J.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <stdlib.h>
#include <string>
#include <vector>

namespace tarvo::engine::testing {
namespace {

class InitFailureTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    unsetenv(base::kServicePasswordEnv);
    std::filesystem::copy_file(TARVO_MODEL_DB, folder_ + "tarvo_Excel_Report_Model.mdb");
    UseFolder();
    ASSERT_TRUE(store::fSave_Setting("WSDL", "http://127.0.0.1:1/stored"));
    // The first fInit opens (and creates) the database; the failures below
    // happen in an initialised process.
    ASSERT_EQ(report_.fInit(folder_), 1);
    ClearLog();
  }

  void TearDown() override {
    FailAllocation(0);
    SetDladdrFault(DladdrFault::kNone);
    EngineTest::TearDown();
  }

  // The allocations one fInit of the initialised process makes.
  std::size_t AllocationsOfOneInit() {
    FailAllocation(0);
    EXPECT_EQ(report_.fInit(folder_), 1);
    const std::size_t n = AllocationsSinceArmed();
    ClearLog();
    return n;
  }

  Czu_Excel_Report report_;
};

TEST_F(InitFailureTest, EachFailureGivesMinusOneAndItsLogLine) {
  enum class Fault { kComponentFileUnknown, kComponentFileUnnamed, kClientAllocation };
  const struct {
    const char* name;
    Fault fault;
    const char* path;  // nullptr: the install folder
    std::string line;
    bool cleared;  // steps 3 and 4 ran: the client released, the settings reloaded
  } cases[] = {
      {"the component's file is in no loaded file", Fault::kComponentFileUnknown, "",
       "fInit: the file of the component cannot be found", false},
      {"the component's file has no name", Fault::kComponentFileUnnamed, "",
       "fInit: the file of the component cannot be found", false},
      {"the web-service client cannot be allocated", Fault::kClientAllocation, nullptr,
       "fInit: std::bad_alloc", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The client is made by the last allocations of fInit.
    const std::size_t last_allocation = AllocationsOfOneInit();
    // Values fInit would reload or release, so the test sees which steps ran.
    base::State().gs_WSDL = "set since";
    const std::weak_ptr<clsws_zuRPT_OC4J> client = base::State().go_WebService;
    ASSERT_FALSE(client.expired());

    std::int16_t result = 0;
    switch (c.fault) {
      case Fault::kComponentFileUnknown:
      case Fault::kComponentFileUnnamed:
        SetDladdrFault(c.fault == Fault::kComponentFileUnknown ? DladdrFault::kFails
                                                               : DladdrFault::kEmptyName);
        result = report_.fInit(c.path ? c.path : folder_);
        SetDladdrFault(DladdrFault::kNone);
        break;
      case Fault::kClientAllocation:
        FailAllocation(last_allocation);
        result = report_.fInit(c.path ? c.path : folder_);
        FailAllocation(0);
        break;
    }

    EXPECT_EQ(result, -1);
    // The line goes to the log of the install folder in effect: the one an
    // earlier fInit set when the new folder is not known.
    EXPECT_EQ(LogLines(), std::vector<std::string>{c.line});
    EXPECT_EQ(base::State().install_folder, folder_);
    if (c.cleared) {
      EXPECT_TRUE(client.expired()) << "the earlier client was released";
      EXPECT_EQ(base::State().go_WebService, nullptr);
      EXPECT_EQ(base::State().gs_WSDL, "http://127.0.0.1:1/stored");
    } else {
      EXPECT_FALSE(client.expired()) << "nothing was cleared";
      EXPECT_EQ(base::State().go_WebService, client.lock());
      EXPECT_EQ(base::State().gs_WSDL, "set since");
    }
    ClearLog();
  }
}

// Whichever single allocation of fInit fails, fInit gives 1 or -1, and every
// -1 comes with fInit's own line. (The settings reads survive theirs and give
// the empty text.)
TEST_F(InitFailureTest, EveryAllocationThatEndsInitIsLogged) {
  const std::size_t allocations = AllocationsOfOneInit();
  ASSERT_GT(allocations, 0u);
  std::size_t failed_inits = 0;
  for (std::size_t n = 1; n <= allocations; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(allocations));
    FailAllocation(n);
    const std::int16_t result = report_.fInit(folder_);
    FailAllocation(0);
    const std::vector<std::string> lines = LogLines();
    ClearLog();
    if (result == -1) {
      ++failed_inits;
      EXPECT_EQ(lines, std::vector<std::string>{"fInit: std::bad_alloc"});
    } else {
      EXPECT_EQ(result, 1);
      EXPECT_NE(base::State().go_WebService, nullptr);
    }
  }
  EXPECT_GT(failed_inits, 0u) << "no allocation ended fInit";
  // The process recovers: the next fInit is whole again.
  ASSERT_EQ(report_.fInit(folder_), 1);
  EXPECT_EQ(base::State().gs_WSDL, "http://127.0.0.1:1/stored");
  EXPECT_TRUE(LogLines().empty());
}

}  // namespace
}  // namespace tarvo::engine::testing
