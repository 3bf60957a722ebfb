// A scripted spreadsheet application for the engine tests. Every operation is
// recorded as one line in the shared Script ("Open /x/Model_Report_Mail.xla",
// "Run Model_Report_Mail.xla!fMail_Init|/x/"), an operation named in
// `fail` throws excel::Error("<operation> failed"), and Run answers with the
// value scripted for its macro (empty when none). The Script outlives the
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
  std::set<std::string> fail;                          // operation names that throw
  std::map<std::string, automation::Variant> answers;  // macro -> Run result
  std::string version = "16.0";
  int created = 0;       // applications made by the factory
  bool visible = false;  // last Visible written
  bool alive = true;     // false: the newest application has stopped for good
};

class FakeWorkbooks final : public excel::Workbooks {
 public:
  explicit FakeWorkbooks(std::shared_ptr<Script> script) : script_(std::move(script)) {}
  void Open(const std::string& file_name, int locale) override {
    Record("Open", file_name, locale);
  }
  void Add(int locale) override { Record("Add", "", locale); }
  void Close(int locale) override { Record("Close", "", locale); }

 private:
  void Record(const std::string& op, const std::string& arg, int locale) {
    script_->calls.push_back(arg.empty() ? op : op + " " + arg);
    if (locale != excel::kLocale) script_->calls.push_back("bad locale");
    if (script_->fail.count(op)) throw excel::Error(op + " failed");
  }
  std::shared_ptr<Script> script_;
};

class FakeApplication final : public excel::Application {
 public:
  explicit FakeApplication(std::shared_ptr<Script> script) : script_(script), workbooks_(script) {}

  void SetVisible(int locale, bool visible) override {
    Record(visible ? "Visible true" : "Visible false", "Visible", locale);
    script_->visible = visible;
  }
  void SetDisplayAlerts(int locale, bool display_alerts) override {
    Record(display_alerts ? "DisplayAlerts true" : "DisplayAlerts false", "DisplayAlerts", locale);
  }
  excel::Workbooks& GetWorkbooks() override { return workbooks_; }
  std::string Version(int locale) override {
    Record("Version", "Version", locale);
    return script_->version;
  }
  excel::Application& GetApplication() override { return application_; }
  automation::Variant Run(const std::string& macro, const std::vector<std::string>& args) override {
    std::string line = "Run " + macro;
    for (const std::string& a : args) line += "|" + a;
    Record(line, "Run " + macro, excel::kLocale);
    auto it = script_->answers.find(macro);
    return it == script_->answers.end() ? automation::Variant() : it->second;
  }
  void Quit() override { Record("Quit", "Quit", excel::kLocale); }
  bool alive() const override { return script_->alive; }

 private:
  // The Application object of the application: records its Quit separately.
  class ApplicationObject final : public excel::Application {
   public:
    explicit ApplicationObject(FakeApplication* owner) : owner_(owner) {}
    void SetVisible(int l, bool v) override { owner_->SetVisible(l, v); }
    void SetDisplayAlerts(int l, bool v) override { owner_->SetDisplayAlerts(l, v); }
    excel::Workbooks& GetWorkbooks() override { return owner_->GetWorkbooks(); }
    std::string Version(int l) override { return owner_->Version(l); }
    excel::Application& GetApplication() override { return *this; }
    automation::Variant Run(const std::string& m, const std::vector<std::string>& a) override {
      return owner_->Run(m, a);
    }
    void Quit() override { owner_->Record("Application.Quit", "Application.Quit", excel::kLocale); }

   private:
    FakeApplication* owner_;
  };

  void Record(const std::string& line, const std::string& op, int locale) {
    script_->calls.push_back(line);
    if (locale != excel::kLocale) script_->calls.push_back("bad locale");
    if (script_->fail.count(op)) throw excel::Error(op + " failed");
  }

  std::shared_ptr<Script> script_;
  FakeWorkbooks workbooks_;
  ApplicationObject application_{this};
};

class FakeFactory final : public excel::ApplicationFactory {
 public:
  explicit FakeFactory(std::shared_ptr<Script> script) : script_(std::move(script)) {}
  std::shared_ptr<excel::Application> Create() override {
    script_->calls.push_back("Create");
    if (script_->fail.count("Create")) throw excel::Error("Create failed");
    ++script_->created;
    script_->alive = true;
    return std::make_shared<FakeApplication>(script_);
  }

 private:
  std::shared_ptr<Script> script_;
};

}  // namespace tarvo::engine::testing
