#pragma once
// A small made-up command tree shared by the cli unit tests.

#include <memory>
#include <string>
#include <vector>

#include "cli/command.h"

namespace cli::testing {

/// root "tool" with two groups and persistent flags; children list, login
/// (group "main"), log (default group "more"), start (group "more"). Every
/// run records the command's name and its words.
struct TestTree {
  bool local = false, update = false, version = false, all = false, quiet = false;
  std::string config, folder;
  int index = 0, lines = 0;

  std::unique_ptr<Command> root = std::make_unique<Command>();
  Command* list = nullptr;
  Command* login = nullptr;
  Command* log = nullptr;
  Command* start = nullptr;

  std::string ran;  ///< name of the command whose run was called
  std::vector<std::string> ranArgs;

  TestTree() {
    root->use = "tool <command>";
    root->shortText = "Tool for tests.";
    root->longText = "  Tool does things.\n  Second line.  \n";
    root->silenceErrors = true;
    root->silenceUsage = true;
    root->run = recorder();
    root->persistentFlags().boolVarP(&local, "local", 0, false, "Connect to local backend.");
    root->persistentFlags().stringVarP(&config, "config", 0, "", "Use local host config file.");
    root->flags().boolVarP(&update, "update", 'u', false, "Update the tool.");
    root->flags().boolVarP(&version, "version", 'v', false, "Show version.");
    root->addGroup({"main", "Main Commands:"});
    root->addGroup({"more", "More Commands:"});
    root->setDefaultGroup("more");

    list = add("list", "List things.", "main");
    list->flags().boolVarP(&all, "all", 'a', false, "Show all.");
    list->flags().boolVarP(&quiet, "quiet", 'q', false, "Say less.");
    login = add("login", "Log in.", "main");
    log = add("log <app>", "Print logs.", "");
    log->flags().intVarP(&index, "index", 'i', 0, "Instance index.");
    log->flags().stringVarP(&folder, "folder", 'f', ".", "The folder.");
    log->flags().intVarP(&lines, "lines", 'n', 10, "Lines to show.");
    start = add("start <app>", "Start it.", "more");
    start->flags().intVarP(&index, "index", 'i', 0, "Instance index.");
  }

  RunFunc recorder() {
    return [this](Command& c, const std::vector<std::string>& args) {
      ran = c.name();
      ranArgs = args;
      return util::Error();
    };
  }

  Command* add(std::string use, std::string shortText, std::string group) {
    auto c = std::make_unique<Command>();
    c->use = std::move(use);
    c->shortText = std::move(shortText);
    c->groupId = std::move(group);
    c->run = recorder();
    Command* raw = c.get();
    root->addCommand(std::move(c));
    return raw;
  }
};

}  // namespace cli::testing
