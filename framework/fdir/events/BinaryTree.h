#pragma once

// One element of a binary tree. The tree owns no memory: whoever builds the tree places the
// elements and their values wherever it likes (the event manager: in its filter pool).
template <typename Tp>
struct BinaryNode {
  explicit BinaryNode(Tp* value) : value(value) {}
  Tp* value = nullptr;
  BinaryNode* left = nullptr;
  BinaryNode* right = nullptr;
  // The element from which this one is linked (left neighbour or element above); none for
  // the root.
  BinaryNode* parent = nullptr;
};

template <typename Tp>
class BinaryTree {
 public:
  using Node = BinaryNode<Tp>;

  BinaryTree() = default;
  explicit BinaryTree(Node* root) : rootNode(root) {}
  // The tree releases nothing: elements go only through the owner's erase operations.
  ~BinaryTree() = default;

  Node* root() const { return rootNode; }
  bool empty() const { return rootNode == nullptr; }

  // Links `node` as the right neighbour of `at`; with no `at` it becomes the root.
  void linkRight(Node* at, Node* node) {
    if (at == nullptr) {
      rootNode = node;
      node->parent = nullptr;
      return;
    }
    at->right = node;
    node->parent = at;
  }

  void linkLeft(Node* at, Node* node) {
    at->left = node;
    node->parent = at;
  }

  // Detaches `node` from its parent (or from the root); its own links stay as they are.
  void unlink(Node* node) {
    if (node == rootNode) {
      rootNode = nullptr;
    } else if (node->parent != nullptr) {
      if (node->parent->left == node) {
        node->parent->left = nullptr;
      } else if (node->parent->right == node) {
        node->parent->right = nullptr;
      }
    }
    node->parent = nullptr;
  }

  // Puts `replacement` where `node` stands (as root or as the parent's left or right link).
  void replace(Node* node, Node* replacement) {
    Node* parent = node->parent;
    const bool wasRoot = node == rootNode;
    if (wasRoot) {
      rootNode = replacement;
    } else if (parent != nullptr) {
      if (parent->left == node) {
        parent->left = replacement;
      } else {
        parent->right = replacement;
      }
    }
    if (replacement != nullptr) {
      replacement->parent = wasRoot ? nullptr : parent;
    }
    node->parent = nullptr;
  }

 protected:
  Node* rootNode = nullptr;
};
