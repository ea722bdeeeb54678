// Bash completion as a user meets it: an interactive bash on the terminal,
// bash-completion loading the program's completion by the command's name
// from the completions directory, and Tab completing what was typed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "fixture.h"

namespace termtest {
namespace {

class Completion : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string completions = share.dir("bash-completion/completions");
    for (const char* program : {"vmtarq", "vmtarq-pack"}) {
      ASSERT_EQ(symlink((std::string(VMTARQ_COMPLETIONS) + "/" + program).c_str(),
                        (completions + "/" + program).c_str()),
                0);
    }
    home.write(".bashrc", "PS1='$ '\nsource /usr/share/bash-completion/bash_completion\n");
    Options o;
    o.program = "/bin/sh";
    // An interactive shell talks on its standard error: that too goes to
    // the terminal here.
    o.argv = {"-c", "exec /bin/bash --noprofile --rcfile \"$HOME/.bashrc\" -i 2>&1"};
    o.cwd = home.path();
    o.env = {"HOME=" + home.path(), "XDG_DATA_DIRS=" + share.path(), "INPUTRC=/dev/null"};
    t = std::make_unique<Terminal>(o);
    ASSERT_TRUE(t->wait_text(0, 0, "$ "));
  }

  TempDir share;
  TempDir home;
  std::unique_ptr<Terminal> t;
};

TEST_F(Completion, TabCompletesAPartialOptionOrCommand) {
  home.write("VMTARQ.EXE", "");
  const struct {
    const char* typed;
    const char* line;  // the prompt's line after Tab
  } cases[] = {
      {"vmtarq --unat", "$ vmtarq --unattended "},
      {"vmtarq --unattended --dri", "$ vmtarq --unattended --drive "},
      {"vmtarq-pack ver", "$ vmtarq-pack verify "},
      {"vmtarq-pack verify VMT", "$ vmtarq-pack verify VMTARQ.EXE "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    t->send(std::string(c.typed) + "\t");
    ASSERT_TRUE(t->wait_for([&] { return t->row_text(0).rfind(c.line, 0) == 0; })) << t->dump();
    // Ctrl+U empties the line for the next case. Unlike Ctrl+C it sends no
    // signal, whose handling in bash races with the next keys.
    t->send("\x15");
    ASSERT_TRUE(t->wait_for([&] {
      return t->row_text(0).find_first_not_of(' ', 2) == std::string::npos;
    })) << t->dump();
  }
}

}  // namespace
}  // namespace termtest
