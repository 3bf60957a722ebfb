// A scripted spreadsheet application for the engine tests. Every operation is
// recorded as one line in the shared Script ("Open /x/Model_Report_Mail.xla",
// "Run Model_Report_Mail.xla!fMail_Init|/x/"), an operation named in
// `fail` fails with "<operation> failed", and Run answers with the value
// scripted for its macro (empty when none). The Script outlives the
// application, so a test can read what happened after the engine released it.
#pragma once

#include "excel/application.h"
#include "tarvo/variant.h"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace tarvo::engine::testing {

struct Script {
  std::vector<std::string> calls;                      // every operation, in order
  std::set<std::string> fail;                          // operation names that fail
  std::map<std::string, automation::Variant> answers;  // macro -> Run result
  std::string version = "16.0";
  int created = 0;       // applications made by the factory
  bool visible = false;  // last Visible written
  bool alive = true;     // false: the newest application has stopped for good
};

class FakeWorkbooks final : public excel::Workbooks {
 public:
  explicit FakeWorkbooks(std::shared_ptr<Script> script) : script_(std::move(script)) {}
  base::Status Open(const std::string& file_name, int locale) override {
    return Record("Open", file_name, locale);
  }
  base::Status Add(int locale) override { return Record("Add", "", locale); }
  base::Status Close(int locale) override { return Record("Close", "", locale); }

 private:
  base::Status Record(const std::string& op, const std::string& arg, int locale) {
    script_->calls.push_back(arg.empty() ? op : op + " " + arg);
    if (locale != excel::kLocale) script_->calls.push_back("bad locale");
    if (script_->fail.count(op)) return base::Status::InvalidArgument(op + " failed");
    return {};
  }
  std::shared_ptr<Script> script_;
};

class FakeApplication final : public excel::Application {
 public:
  explicit FakeApplication(std::shared_ptr<Script> script) : script_(script), workbooks_(script) {}

  base::Status SetVisible(int locale, bool visible) override {
    if (base::Status set = Record(visible ? "Visible true" : "Visible false", "Visible", locale);
        !set) {
      return set;
    }
    script_->visible = visible;
    return {};
  }
  base::Status SetDisplayAlerts(int locale, bool display_alerts) override {
    return Record(display_alerts ? "DisplayAlerts true" : "DisplayAlerts false", "DisplayAlerts",
                  locale);
  }
  excel::Workbooks& GetWorkbooks() override { return workbooks_; }
  base::Result<std::string> Version(int locale) override {
    if (base::Status asked = Record("Version", "Version", locale); !asked) return asked;
    return script_->version;
  }
  excel::Application& GetApplication() override { return application_; }
  base::Result<automation::Variant> Run(const std::string& macro,
                                        const std::vector<std::string>& args) override {
    std::string line = "Run " + macro;
    for (const std::string& a : args) line += "|" + a;
    if (base::Status ran = Record(line, "Run " + macro, excel::kLocale); !ran) return ran;
    auto it = script_->answers.find(macro);
    return it == script_->answers.end() ? automation::Variant() : it->second;
  }
  base::Status Quit() override { return Record("Quit", "Quit", excel::kLocale); }
  bool alive() const override { return script_->alive; }

 private:
  // The Application object of the application: records its Quit separately.
  class ApplicationObject final : public excel::Application {
   public:
    explicit ApplicationObject(FakeApplication* owner) : owner_(owner) {}
    base::Status SetVisible(int l, bool v) override { return owner_->SetVisible(l, v); }
    base::Status SetDisplayAlerts(int l, bool v) override { return owner_->SetDisplayAlerts(l, v); }
    excel::Workbooks& GetWorkbooks() override { return owner_->GetWorkbooks(); }
    base::Result<std::string> Version(int l) override { return owner_->Version(l); }
    excel::Application& GetApplication() override { return *this; }
    base::Result<automation::Variant> Run(const std::string& m,
                                          const std::vector<std::string>& a) override {
      return owner_->Run(m, a);
    }
    base::Status Quit() override {
      return owner_->Record("Application.Quit", "Application.Quit", excel::kLocale);
    }

   private:
    FakeApplication* owner_;
  };

  base::Status Record(const std::string& line, const std::string& op, int locale) {
    script_->calls.push_back(line);
    if (locale != excel::kLocale) script_->calls.push_back("bad locale");
    if (script_->fail.count(op)) return base::Status::InvalidArgument(op + " failed");
    return {};
  }

  std::shared_ptr<Script> script_;
  FakeWorkbooks workbooks_;
  ApplicationObject application_{this};
};

class FakeFactory final : public excel::ApplicationFactory {
 public:
  explicit FakeFactory(std::shared_ptr<Script> script) : script_(std::move(script)) {}
  base::Result<std::shared_ptr<excel::Application>> Create() override {
    script_->calls.push_back("Create");
    if (script_->fail.count("Create")) return base::Status::InvalidArgument("Create failed");
    ++script_->created;
    script_->alive = true;
    return std::shared_ptr<excel::Application>(std::make_shared<FakeApplication>(script_));
  }

 private:
  std::shared_ptr<Script> script_;
};

}  // namespace tarvo::engine::testing
