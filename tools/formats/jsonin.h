// Reading JSON documents field by field, with errors that name where in the document they are:
// "instances[2].pose.angle: expected a number". Unknown fields are errors, not silently ignored.
#ifndef PLIA_TOOLS_FORMATS_JSONIN_H
#define PLIA_TOOLS_FORMATS_JSONIN_H

#include <initializer_list>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

namespace plia_formats {

// An error in what the user gave the tool (a file, a field, an argument): the tool reports it
// and exits with the usage or input error code.
class InputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A value of a JSON document and its path from the document's root ("" for the root itself).
class JsonIn {
 public:
  JsonIn(const nlohmann::json& value, std::string path) : v_(&value), path_(std::move(path)) {}

  const std::string& path() const { return path_; }
  // Throws InputError "<path>: <what>" (just <what> at the root).
  [[noreturn]] void fail(const std::string& what) const;

  // Throws unless the value is an object whose every key is in `allowed`; the unknown key is
  // named ("run.zone: unknown field (allowed: ...)").
  void expectObject(std::initializer_list<const char*> allowed) const;
  bool has(const char* key) const;
  // The field `key` of an object; throws "<path>.<key>: missing" when absent.
  JsonIn at(const char* key) const;
  // Element i of an array (i < size()).
  JsonIn at(std::size_t i) const;
  // The number of elements of an array; throws "expected an array" otherwise.
  std::size_t size() const;

  // The value as a finite number, an integer, a string, a boolean; "expected a number" etc.
  double number() const;
  long integer() const;
  std::string string() const;
  bool boolean() const;
  // A field's value, or `otherwise` when the object lacks the field.
  double number(const char* key, double otherwise) const;
  long integer(const char* key, long otherwise) const;
  bool boolean(const char* key, bool otherwise) const;
  // A string that must be one of `choices`; returns its index among them.
  std::size_t choice(const std::vector<const char*>& choices) const;

 private:
  const nlohmann::json* v_;
  std::string path_;
};

// The document in `text`. InputError for a syntax error, naming its byte position ("<name>:
// invalid JSON at byte 12: ..."), and for a number beyond the range of a double ("<name>: invalid
// JSON: ... number overflow ...").
nlohmann::json parseJson(const std::string& text, const std::string& name);

}  // namespace plia_formats

#endif  // PLIA_TOOLS_FORMATS_JSONIN_H
