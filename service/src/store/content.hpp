#pragma once
// The content store the routes use today: the local disk (store/content/local.hpp). The routes move
// to the content::Store interface (store/content/store.hpp) when the S3 store is wired in.
#include "store/content/local.hpp"

namespace redar {

using ContentStore = content::LocalStore;

}  // namespace redar
