// Reads an application's accessible tree over AT-SPI, as a screen reader does, and checks it against
// a table of the controls each view must expose: rows "<view>\t<role>\t<name>", where the role is
// AT-SPI's role name ("push button", "entry", "password text", ...) and the row "<view>\t*\tnamed"
// asks that every push button of the view has a name. Waits until every row of the view holds or the
// time is up, prints one line per row, and can then press a button through its action.
//   redar-test-accessible-names --app NAME --table FILE --view VIEW [--press NAME] [--timeout SECONDS]
#include <atspi/atspi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// One control the view must expose. Both strings are compared exactly with the tree, so case and
// spaces in the table count.
struct Row {
  std::string role;
  std::string name;
};

struct Node {
  std::string role;
  std::string name;
  AtspiAccessible* accessible;  // a reference, dropped by Tree
};

// Owns one reference per node. It can be moved but not copied, because a copy would drop the same
// references a second time.
struct Tree {
  std::vector<Node> nodes;
  Tree() = default;
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;
  // A moved-from vector is left empty, so the destructor of `other` has nothing to unref.
  Tree(Tree&& other) noexcept : nodes(std::move(other.nodes)) {}
  // The swap hands the old nodes to `other`. In main's polling loop that is a temporary, whose
  // destructor then releases the previous snapshot.
  Tree& operator=(Tree&& other) noexcept {
    std::swap(nodes, other.nodes);
    return *this;
  }
  ~Tree() {
    for (auto& node : nodes) g_object_unref(node.accessible);
  }
};

// Takes over a string allocated by GLib, copies it and frees it. Null becomes "", so a node whose
// role or name could not be read is still listed, with an empty field.
std::string text(gchar* owned) {
  std::string out = owned != nullptr ? owned : "";
  g_free(owned);
  return out;
}

// Every node below `accessible`, depth first; a bounded walk, since a tree may be cut off halfway.
void walk(AtspiAccessible* accessible, Tree& tree, int depth) {
  // The application itself has depth 0, so levels 0 to 60 are kept. The size is tested before the
  // push: at 20000 nodes one more is still added, and at 20001 the walk stops.
  if (depth > 60 || tree.nodes.size() > 20000) return;
  // The node takes its own reference because the caller drops its one as soon as walk returns,
  // while main may still press the button later.
  tree.nodes.push_back({text(atspi_accessible_get_role_name(accessible, nullptr)),
                        text(atspi_accessible_get_name(accessible, nullptr)),
                        ATSPI_ACCESSIBLE(g_object_ref(accessible))});
  const gint children = atspi_accessible_get_child_count(accessible, nullptr);
  for (gint i = 0; i < children; ++i) {
    AtspiAccessible* child = atspi_accessible_get_child_at_index(accessible, i, nullptr);
    // The tree is live, so a child may vanish between the count and this call; the rest of its
    // siblings are still read.
    if (child == nullptr) continue;
    walk(child, tree, depth + 1);
    g_object_unref(child);
  }
}

// Takes a fresh snapshot. The desktop's children are the running applications; if none has this
// name the tree is empty, and if several do, their nodes are gathered in one tree.
Tree treeOf(const std::string& app) {
  Tree tree;
  AtspiAccessible* desktop = atspi_get_desktop(0);
  const gint apps = atspi_accessible_get_child_count(desktop, nullptr);
  for (gint i = 0; i < apps; ++i) {
    AtspiAccessible* candidate = atspi_accessible_get_child_at_index(desktop, i, nullptr);
    if (candidate == nullptr) continue;
    if (text(atspi_accessible_get_name(candidate, nullptr)) == app) walk(candidate, tree, 0);
    g_object_unref(candidate);
  }
  g_object_unref(desktop);
  return tree;
}

bool has(const Tree& tree, const Row& row) {
  for (const auto& node : tree.nodes) {
    if (node.role == row.role && node.name == row.name) return true;
  }
  return false;
}

// A name made only of spaces, tabs or newlines counts as missing, like an empty one, since a
// screen reader would have nothing to say.
std::size_t unnamedButtons(const Tree& tree) {
  return static_cast<std::size_t>(std::count_if(tree.nodes.begin(), tree.nodes.end(), [](const auto& node) {
    return node.role == "push button" && node.name.find_first_not_of(" \t\n") == std::string::npos;
  }));
}

// An empty field between two tabs is kept, but one after the last tab is not: "main\tentry\t"
// gives two fields, which main rejects as malformed.
std::vector<std::string> split(const std::string& line) {
  std::vector<std::string> fields;
  std::stringstream in(line);
  std::string field;
  while (std::getline(in, field, '\t')) fields.push_back(field);
  return fields;
}

}  // namespace

int main(int argc, char** argv) {
  std::string app, tableFile, view, press;
  int timeoutSeconds = 60;
  // Arguments are read in pairs. An unknown flag is skipped together with its value, and a last
  // flag without a value is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--app") app = argv[i + 1];
    if (flag == "--table") tableFile = argv[i + 1];
    if (flag == "--view") view = argv[i + 1];
    if (flag == "--press") press = argv[i + 1];
    // Text that is not a number gives 0, which still allows one reading of the tree.
    if (flag == "--timeout") timeoutSeconds = std::atoi(argv[i + 1]);
  }
  if (app.empty() || tableFile.empty() || view.empty()) {
    std::fprintf(stderr, "usage: %s --app NAME --table FILE --view VIEW [--press NAME] [--timeout S]\n", argv[0]);
    return 2;
  }
  std::vector<Row> rows;
  bool everyButtonNamed = false;
  std::ifstream table(tableFile);
  for (std::string line; std::getline(table, line);) {
    if (line.empty() || line[0] == '#') continue;
    const auto fields = split(line);
    // Checked before the view is compared, so a malformed row of another view also ends the run
    // with status 2.
    if (fields.size() != 3) {
      std::fprintf(stderr, "%s: not three tab-separated fields: %s\n", tableFile.c_str(), line.c_str());
      return 2;
    }
    if (fields[0] != view) continue;
    if (fields[1] == "*" && fields[2] == "named") {
      everyButtonNamed = true;
    } else {
      rows.push_back({fields[1], fields[2]});
    }
  }
  // Without this check a misspelt view, or a table that could not be opened, would pass with
  // nothing tested.
  if (rows.empty() && !everyButtonNamed) {
    std::fprintf(stderr, "%s: no rows for the view %s\n", tableFile.c_str(), view.c_str());
    return 2;
  }

  if (atspi_init() < 0) {
    std::fprintf(stderr, "cannot reach the accessibility bus\n");
    return 2;
  }
  // The same conditions as the report below, so the wait ends as soon as no row would print FAIL.
  const auto holds = [&](const Tree& tree) {
    for (const auto& row : rows) {
      if (!has(tree, row)) return false;
    }
    return !everyButtonNamed || unnamedButtons(tree) == 0;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  // Read once before the clock is looked at, so there is a snapshot to judge even with a timeout
  // of 0. The deadline is tested only between readings, so a slow one can run past it.
  Tree tree = treeOf(app);
  while (!holds(tree) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    tree = treeOf(app);
  }

  int failures = 0;
  // Judges the last snapshot, the one the wait ended on, without reading the application again.
  for (const auto& row : rows) {
    const bool found = has(tree, row);
    failures += found ? 0 : 1;
    std::printf("%s - %s: %s \"%s\"\n", found ? "ok  " : "FAIL", view.c_str(), row.role.c_str(), row.name.c_str());
  }
  if (everyButtonNamed) {
    const auto unnamed = unnamedButtons(tree);
    failures += unnamed == 0 ? 0 : 1;
    std::printf("%s - %s: every push button has a name%s\n", unnamed == 0 ? "ok  " : "FAIL", view.c_str(),
                unnamed == 0 ? "" : (" (" + std::to_string(unnamed) + " without)").c_str());
  }
  // Helps to correct the table or the application: equal role and name pairs are listed once,
  // while the node count in the heading includes the repeats.
  if (failures > 0) {
    std::printf("--- what %s exposes (%zu nodes):\n", app.c_str(), tree.nodes.size());
    std::set<std::string> seen;
    for (const auto& node : tree.nodes) {
      const std::string line = node.role + " \"" + node.name + "\"";
      if (seen.insert(line).second) std::printf("  %s\n", line.c_str());
    }
  }

  // Runs even after failed rows, and adds its own result to the failures. It uses the references
  // kept in the snapshot, so the button must have been there at the last reading.
  if (!press.empty()) {
    bool pressed = false;
    for (const auto& node : tree.nodes) {
      if (pressed || node.role != "push button" || node.name != press) continue;
      AtspiAction* action = atspi_accessible_get_action_iface(node.accessible);
      // A matching button without an action is passed over, and the next one with the same name is
      // tried.
      if (action == nullptr) continue;
      // Index 0 is the button's first action. Once a call succeeds, the test at the top of the
      // loop skips the remaining nodes, so one button is pressed at most.
      pressed = atspi_action_do_action(action, 0, nullptr);
      g_object_unref(action);
    }
    std::printf("%s - %s: pressing \"%s\" through its accessible action\n", pressed ? "ok  " : "FAIL", view.c_str(),
                press.c_str());
    failures += pressed ? 0 : 1;
  }
  std::fflush(stdout);
  return failures == 0 ? 0 : 1;
}
