// The owners release what they hold exactly once: GObject reference counts and weak pointers show
// each reference's fate, a variant outlives the container that took it, and an out-parameter's
// owner holds exactly what the call stored there.
#include <redar/glib/owned.hpp>

#include <gio/gio.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <utility>

using namespace redar::glib;

namespace {

guint refCount(gpointer object) {
  return G_OBJECT(object)->ref_count;
}

// A plain GObject with a weak pointer that GObject clears when its last reference goes.
struct Watched {
  GObject* object = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
  GObject* alive = object;
  Watched() { g_object_add_weak_pointer(object, reinterpret_cast<gpointer*>(&alive)); }
  ~Watched() {
    if (alive != nullptr) g_object_remove_weak_pointer(alive, reinterpret_cast<gpointer*>(&alive));
  }
};

TEST(ObjectPtr, ReleasesItsOneReferenceWhereverItWasMovedTo) {
  Watched watched;
  std::shared_ptr<GObject> shared;
  {
    ObjectPtr<GObject> first(watched.object);
    ObjectPtr<GObject> second(std::move(first));
    EXPECT_EQ(first, nullptr);
    ObjectPtr<GObject> third;
    third = std::move(second);
    EXPECT_EQ(refCount(watched.object), 1u) << "moves take no reference";
    shared = std::move(third);
    std::shared_ptr<GObject> copy = shared;
    EXPECT_EQ(refCount(watched.object), 1u) << "shared copies share the one reference";
  }
  EXPECT_NE(watched.alive, nullptr) << "the shared owner still holds it";
  shared.reset();
  EXPECT_EQ(watched.alive, nullptr);
}

TEST(ObjectPtr, ResetReleasesTheOldObjectAndRefObjectTakesAReferenceOfItsOwn) {
  Watched borrowed;
  Watched replaced;
  {
    ObjectPtr<GObject> owner = refObject(borrowed.object);
    EXPECT_EQ(owner.get(), borrowed.object);
    EXPECT_EQ(refCount(borrowed.object), 2u);
    owner.reset(replaced.object);
    EXPECT_EQ(refCount(borrowed.object), 1u);
    EXPECT_EQ(refObject<GObject>(nullptr), nullptr);
  }
  EXPECT_EQ(replaced.alive, nullptr);
  ASSERT_NE(borrowed.alive, nullptr) << "the caller's own reference is untouched";
  g_object_unref(borrowed.object);
  EXPECT_EQ(borrowed.alive, nullptr);
}

TEST(VariantPtr, AFloatingVariantStaysTheOwnersWhenAContainerTakesIt) {
  VariantPtr text = takeVariant(g_variant_new_string("Esci"));
  ASSERT_TRUE(text);
  EXPECT_FALSE(g_variant_is_floating(text.get()));
  {
    // Had the owner kept the floating reference, the tuple would have sunk it and freed the string
    // with itself, leaving the owner a freed value.
    VariantPtr tuple = takeVariant(g_variant_new("(@s)", text.get()));
    const char* inside = nullptr;
    g_variant_get(tuple.get(), "(&s)", &inside);
    EXPECT_STREQ(inside, "Esci");
  }
  EXPECT_STREQ(g_variant_get_string(text.get(), nullptr), "Esci");

  // A full reference is taken as it is: the tuple's child outlives the tuple through its owner.
  VariantPtr child;
  {
    VariantPtr tuple = takeVariant(g_variant_new("(si)", "Sincronizza ora", 3));
    child = takeVariant(g_variant_get_child_value(tuple.get(), 0));
  }
  EXPECT_STREQ(g_variant_get_string(child.get(), nullptr), "Sincronizza ora");
  EXPECT_EQ(takeVariant(nullptr), nullptr);
}

TEST(OutParam, TheOwnerGetsWhatTheCallStoredAndReleasesWhatItHeldBefore) {
  struct Case {
    std::string path;
    bool read;
  };
  const std::string file = std::string(g_get_tmp_dir()) + "/redar-owned-test-" + std::to_string(getpid());
  ASSERT_TRUE(g_file_set_contents(file.c_str(), "Apri Nuvora Redar", -1, nullptr));
  const Case cases[] = {{file, true}, {file + ".missing", false}};

  CharPtr contents(g_strdup("held before"));
  ErrorPtr error(g_error_new_literal(G_FILE_ERROR, G_FILE_ERROR_FAILED, "held before"));
  for (const auto& c : cases) {
    const bool read = g_file_get_contents(c.path.c_str(), out(contents), nullptr, out(error));
    EXPECT_EQ(read, c.read) << c.path;
    if (c.read) {
      EXPECT_STREQ(contents.get(), "Apri Nuvora Redar");
      EXPECT_EQ(error, nullptr);
    } else {
      EXPECT_EQ(contents, nullptr);
      ASSERT_NE(error, nullptr);
      EXPECT_TRUE(g_error_matches(error.get(), G_FILE_ERROR, G_FILE_ERROR_NOENT)) << error->message;
    }
  }
  g_unlink(file.c_str());
}

}  // namespace
