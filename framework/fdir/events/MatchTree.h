#pragma once

#include "framework/core/serialize/SerialCodec.h"
#include "framework/fdir/events/BinaryTree.h"
#include "framework/fdir/events/SerializeableMatcherIF.h"

// A filter made of a tree of matchers. The right link of an element is the next alternative on
// the same level (OR); the left link leads to the first element of the next level, a refinement
// that must match as well (AND).
template <typename T>
class MatchTree : public SerializeableMatcherIF<T>, public BinaryTree<SerializeableMatcherIF<T>> {
 public:
  using Matcher = SerializeableMatcherIF<T>;
  using Node = BinaryNode<Matcher>;
  using SerializeIF::deserialize;
  using SerializeIF::serialize;

  explicit MatchTree(Node* root = nullptr, uint8_t maxDepth = 0)
      : BinaryTree<Matcher>(root), maxDepth(maxDepth) {}
  ~MatchTree() override = default;

  bool match(T value) override {
    if (this->rootNode == nullptr) {
      return false;
    }
    return matchesLevel(this->rootNode, value);
  }

  // One level: its element count (8 bits), then per element its matcher and, while the depth
  // allows, its own sub-level.
  ReturnCode serialize(uint8_t** buffer, size_t* size, size_t maxSize,
                       ByteOrder order) const override {
    size_t privateCount = 0;
    if (size == nullptr) {
      size = &privateCount;
    }
    return serializeLevel(this->rootNode, maxDepth, buffer, size, maxSize, order);
  }

  size_t serializedLength() const override { return levelLength(this->rootNode, maxDepth); }

  // Trees are not read back from bytes.
  ReturnCode deserialize(const uint8_t** buffer, size_t* size, ByteOrder order) override {
    (void)buffer;
    (void)size;
    (void)order;
    return RESULT_OK;
  }

 protected:
  // Gives an element (and its matcher) back to wherever it came from.
  virtual ReturnCode releaseElement(Node* element) {
    (void)element;
    return RESULT_OK;
  }

  // True when some element of the level starting at `element` matches and either has no
  // refinements or one of its refinements matches too.
  static bool matchesLevel(Node* element, T value) {
    for (Node* node = element; node != nullptr; node = node->right) {
      if (node->value == nullptr || !node->value->match(value)) {
        continue;
      }
      if (node->left == nullptr || matchesLevel(node->left, value)) {
        return true;
      }
    }
    return false;
  }

  // Removes an element with all its refinements. The next alternative takes its place; an
  // element that was the last refinement of its parent takes the parent with it.
  ReturnCode eraseElement(Node* element) {
    while (element != nullptr) {
      if (element->left != nullptr) {
        ReturnCode result = eraseBranch(element->left);
        if (result != RESULT_OK) {
          return result;
        }
      }
      if (element->right != nullptr) {
        this->replace(element, element->right);
        element->right = nullptr;
        return releaseElement(element);
      }
      Node* parent = element->parent;
      if (parent != nullptr && parent->left == element) {
        // Erasing the parent erases this element through the parent's left branch.
        element = parent;
        continue;
      }
      this->unlink(element);
      return releaseElement(element);
    }
    return RESULT_OK;
  }

  // Removes an element, its refinements and every later alternative of its level.
  ReturnCode eraseBranch(Node* element) {
    if (element == nullptr) {
      return RESULT_OK;
    }
    this->unlink(element);
    ReturnCode result = eraseBranch(element->left);
    element->left = nullptr;
    if (result != RESULT_OK) {
      return result;
    }
    result = eraseBranch(element->right);
    element->right = nullptr;
    if (result != RESULT_OK) {
      return result;
    }
    return releaseElement(element);
  }

  uint8_t maxDepth;

 private:
  ReturnCode serializeLevel(const Node* first, uint8_t depth, uint8_t** buffer, size_t* size,
                            size_t maxSize, ByteOrder order) const {
    size_t elements = 0;
    for (const Node* node = first; node != nullptr; node = node->right) {
      elements++;
    }
    // A longer level cannot be described by its count byte.
    if (elements > UINT8_MAX) {
      return SerializeIF::SERIALIZE_TOO_MANY_ELEMENTS;
    }
    const auto count = static_cast<uint8_t>(elements);
    ReturnCode result = SerialCodec::serialize(&count, buffer, size, maxSize, order);
    if (result != RESULT_OK) {
      return result;
    }
    for (const Node* node = first; node != nullptr; node = node->right) {
      if (node->value != nullptr) {
        result = node->value->serialize(buffer, size, maxSize, order);
        if (result != RESULT_OK) {
          return result;
        }
      }
      if (depth > 0) {
        result = serializeLevel(node->left, depth - 1, buffer, size, maxSize, order);
        if (result != RESULT_OK) {
          return result;
        }
      }
    }
    return RESULT_OK;
  }

  size_t levelLength(const Node* first, uint8_t depth) const {
    size_t length = 1;
    for (const Node* node = first; node != nullptr; node = node->right) {
      if (node->value != nullptr) {
        length += node->value->serializedLength();
      }
      if (depth > 0) {
        length += levelLength(node->left, depth - 1);
      }
    }
    return length;
  }
};
