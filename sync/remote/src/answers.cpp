/*
 * Turns the drive's HTTP answers into JSON objects, typed item records or DriveErrors. Expected
 * answers are read strictly: a missing field or a wrong type ends as Failure::other, so no
 * half-filled record reaches the caller. Refusals are read leniently, because a body that isn't
 * JSON still leaves a status to classify. A 412 that carries an item goes through the same item
 * reader, which gives the caller the drive's present record.
 */
#include "answers.hpp"

#include <charconv>

namespace redar::sync::remote {

namespace {

// The parser stores non-negative integers as unsigned, so -1, 2.5 and "3" are refused here, where
// get() alone would silently convert the first two. The exception thrown ends in item_of's catch.
std::uint64_t whole_number(const nlohmann::json& value) {
  if (!value.is_number_unsigned()) throw nlohmann::json::type_error::create(302, "not a whole number", &value);
  return value.get<std::uint64_t>();
}

DriveError malformed(std::string_view what) {
  return DriveError(Failure::other, std::string(what) + ": the drive's answer is not what its protocol says");
}

}  // namespace

ItemRecord item_of(const nlohmann::json& json) {
  try {
    ItemRecord record{RemoteItem{Uid(json.at("uid").get<std::string>()), std::nullopt, {}, Kind::file, 0, {}, 0},
                      false};
    auto& item = record.item;
    // The key must be there: null means no parent, but a missing parentId is malformed.
    if (const auto& parent = json.at("parentId"); !parent.is_null()) item.parent = Uid(parent.get<std::string>());
    item.name = json.at("name").get<std::string>();
    const auto type = json.at("type").get<std::string>();
    // DriveError is a runtime_error, so neither catch below takes it and this more exact message
    // survives.
    if (type != "file" && type != "folder") throw malformed("an item's type");
    item.kind = type == "file" ? Kind::file : Kind::folder;
    item.version = whole_number(json.at("version"));
    if (item.version == 0) throw malformed("an item's version");
    // A folder's hash and size are not looked at. A file's hash may be null, but its size is
    // required.
    if (item.kind == Kind::file) {
      if (const auto& hash = json.at("contentHash"); !hash.is_null()) item.hash = hash.get<std::string>();
      item.size = whole_number(json.at("size"));
    }
    record.in_trash = json.at("isDeleted").get<bool>();
    return record;
  } catch (const nlohmann::json::exception&) {
    throw malformed("an item record");
  } catch (const std::invalid_argument&) {
    throw malformed("an item record");
  }
}

nlohmann::json json_of(const HttpResponse& response, std::string_view what) {
  // With exceptions off, a failed parse gives a discarded value, so the object test below also
  // covers broken text and an empty body.
  auto json = nlohmann::json::parse(response.body, nullptr, false);
  if (!json.is_object()) throw malformed(what);
  return json;
}

DriveError refusal(const HttpResponse& response, std::string_view what) {
  const int status = static_cast<int>(response.status);
  auto json = nlohmann::json::parse(response.body, nullptr, false);
  std::string code, sentence;
  if (json.is_object()) {
    if (auto it = json.find("code"); it != json.end() && it->is_string()) code = it->get<std::string>();
    if (auto it = json.find("error"); it != json.end() && it->is_string()) sentence = it->get<std::string>();
  }
  // Stays other for a status not listed, and for a 400 or 409 whose code is not named below.
  Failure failure = Failure::other;
  switch (status) {
    case 400:
      if (code == "invalid_name" || code == "not_a_folder" || code == "not_a_file") failure = Failure::name_refused;
      break;
    case 401:
      failure = Failure::unauthorized;
      break;
    case 404:
      failure = Failure::not_found;
      break;
    case 409:
      if (code == "name_taken") failure = Failure::name_taken;
      if (code == "in_trash") failure = Failure::in_trash;
      if (code == "cycle") failure = Failure::cycle;
      break;
    case 412:
      failure = Failure::precondition_failed;
      break;
    case 413:
      failure = Failure::quota;
      break;
    case 429:
      failure = Failure::throttled;
      break;
    case 502:
    case 504:
      failure = Failure::offline;
      break;
    case 503:
      failure = response.header("retry-after") ? Failure::throttled : Failure::offline;
      break;
    default:
      break;
  }
  std::string message = std::string(what) + ": " + (sentence.empty() ? "refused" : sentence) + " (" +
                        std::to_string(status) + (code.empty() ? "" : " " + code) + ")";
  DriveError error(failure, std::move(message), status, code);
  if (failure == Failure::precondition_failed && json.is_object() && json.contains("item"))
    error.set_current(item_of(json["item"]));
  if (const auto* after = response.header("retry-after")) {
    long long seconds = 0;
    auto [end, ec] = std::from_chars(after->data(), after->data() + after->size(), seconds);
    // The whole value must be a number: "120" sets 120 s, while a date, "5s", "-1" or an overflow
    // leaves retry_after() empty.
    if (ec == std::errc() && end == after->data() + after->size() && seconds >= 0)
      error.set_retry_after(std::chrono::seconds(seconds));
  }
  return error;
}

}  // namespace redar::sync::remote
