#include "excel/factory.h"

namespace tarvo::excel {
namespace {

class UnavailableFactory final : public ApplicationFactory {
 public:
  std::shared_ptr<Application> Create() override {
    throw Error("The spreadsheet application cannot be created: no spreadsheet host is part of this build");
  }
};

}  // namespace

ApplicationFactory& DefaultApplicationFactory() {
  static UnavailableFactory factory;
  return factory;
}

}  // namespace tarvo::excel
