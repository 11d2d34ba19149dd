#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace json {

enum ValueType : std::int32_t {
    NullVal = 0,
    StringVal = 1,
    IntVal = 2,
    FloatVal = 3,
    DoubleVal = 4,
    ObjectVal = 5,
    ArrayVal = 6,
    BoolVal = 7,
};

class Value;

// Members ordered by key bytes (unsigned), a prefix before its extensions.
class Object {
public:
    using Map = std::map<std::string, Value>;
    using iterator = Map::iterator;
    using const_iterator = Map::const_iterator;

    Object();
    Object(const Object& other);
    Object(Object&& other) noexcept;
    Object& operator=(const Object& other);
    Object& operator=(Object&& other) noexcept;
    ~Object();

    Value& operator[](const std::string& key);
    Value& operator[](std::string&& key);
    Value& operator[](const char* key);
    // Read-only access: the key must be present.
    const Value& operator[](const std::string& key) const;
    const Value& operator[](const char* key) const;

    iterator find(const std::string& key);
    const_iterator find(const std::string& key) const;
    iterator begin();
    iterator end();
    const_iterator begin() const;
    const_iterator end() const;

    bool HasKey(const std::string& key) const;
    // Index of the first absent key, or -1 when all are present.
    int HasKeys(const std::vector<std::string>& keys) const;
    int HasKeys(const char* const* keys, int count) const;

    std::size_t size() const;
    void Clear();

private:
    Map& Members();

    std::unique_ptr<Map> mMembers;  // allocated on first insertion, so an empty object is small
};

// Elements in insertion order; indexing does no bounds check.
class Array {
public:
    using List = std::deque<Value>;  // grows in blocks: no reallocation, no large frees
    using iterator = List::iterator;
    using const_iterator = List::const_iterator;

    Array();
    Array(const Array& other);
    Array(Array&& other) noexcept;
    Array& operator=(const Array& other);
    Array& operator=(Array&& other) noexcept;
    ~Array();

    Value& operator[](std::size_t index);
    const Value& operator[](std::size_t index) const;

    iterator begin();
    iterator end();
    const_iterator begin() const;
    const_iterator end() const;

    void push_back(const Value& value);
    void push_back(Value&& value);
    // Inserts before the element at index (index <= size()).
    void insert(std::size_t index, const Value& value);

    std::size_t size() const;
    void Clear();

private:
    List& Elements();

    std::unique_ptr<List> mElements;  // allocated on first insertion
};

// Tagged value. Every member exists at all times; the tag names the meaningful one.
// The three numeric members always hold the same number in their own type.
class Value {
public:
    Value();
    Value(int value);
    Value(double value);
    Value(bool value);
    Value(const std::string& value);
    Value(std::string&& value);
    Value(const char* value);
    Value(const Object& value);
    Value(Object&& value);
    Value(const Array& value);
    Value(Array&& value);
    Value(const Value& other);
    Value(Value&& other) noexcept;
    // Takes the source's kind; members of other kinds keep what they held.
    Value& operator=(const Value& other);
    Value& operator=(Value&& other) noexcept;
    ~Value();

    ValueType GetType() const;
    bool IsNumeric() const;

    int ToInt() const;
    float ToFloat() const;
    double ToDouble() const;
    bool ToBool() const;
    const std::string& ToString() const;
    Object ToObject() const;
    Array ToArray() const;

    operator int() const;
    operator float() const;
    operator double() const;
    operator bool() const;
    operator std::string() const;
    operator Object() const;
    operator Array() const;

    Value& operator[](const std::string& key);
    Value& operator[](const char* key);
    const Value& operator[](const std::string& key) const;
    const Value& operator[](const char* key) const;
    Value& operator[](std::size_t index);
    const Value& operator[](std::size_t index) const;

    bool HasKey(const std::string& key) const;
    int HasKeys(const std::vector<std::string>& keys) const;
    int HasKeys(const char* const* keys, int count) const;

    // Members of an object, elements of an array, 1 for every other kind.
    std::size_t size() const;

private:
    friend class Writer;

    void RequireNumeric() const;
    void Require(ValueType type, const char* message) const;
    void SetFromDouble(double value);
    void CopyFrom(const Value& other);
    void MoveFrom(Value&& other) noexcept;

    ValueType mValueType;
    std::int32_t mIntVal;
    float mFloatVal;
    double mDoubleVal;
    std::string mStringVal;
    Object mObjectVal;
    Array mArrayVal;
    bool mBoolVal;
};

// Float or double to int: truncation toward zero; outside the 32-bit range or NaN gives INT32_MIN.
std::int32_t TruncateToInt(double value);

}  // namespace json
