// The tree-view control over comctl32: nodes with text, a data pointer,
// level, parent and children; sorting of siblings by text; selection and its
// change event; hit test; right-click selection; indent, inner border,
// redraw suspension and per-item colours in the item pre-paint stage.
//
// Deferred children: a node may be told that it has children that are not
// made yet (DeferChildren). It shows an expand button, and its children are
// made by the view's FillDeferredChildren the first time anything needs
// them: the control expanding it (the user, or Expand), a question about
// its children (getFirstChild, Count, GetNext, AllNodes, ...), a node added
// or moved under it. HasChildren answers without making them. Count() counts
// the deferred nodes too (DeferredNodeCount); MadeNodes() walks only the
// nodes that exist.
#pragma once

#include <windows.h>
// after windows.h
#include <commctrl.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/forms/controls.h"

namespace tav::forms {

class TTreeView;

enum class THitTest {
  htAbove,
  htBelow,
  htNowhere,
  htOnItem,
  htOnButton,
  htOnIcon,
  htOnIndent,
  htOnLabel,
  htOnRight,
  htOnStateIcon,
  htToLeft,
  htToRight
};

// A set of hit-test flags.
class THitTests {
 public:
  void Include(THitTest t) { bits_ |= 1u << static_cast<unsigned>(t); }
  bool Has(THitTest t) const { return (bits_ & (1u << static_cast<unsigned>(t))) != 0; }
  bool Empty() const { return bits_ == 0; }

 private:
  unsigned bits_ = 0;
};

enum class TSortType { stNone, stText };
// Where MoveTo puts a node relative to the destination node (nullptr: top level).
enum class TNodeAttachMode { naAdd, naAddFirst, naAddChild, naAddChildFirst, naInsert };

class TTreeNode {
 public:
  virtual ~TTreeNode() = default;
  TTreeNode(const TTreeNode&) = delete;
  TTreeNode& operator=(const TTreeNode&) = delete;

  HTREEITEM ItemId() const { return item_; }
  const std::string& Text() const { return text_; }
  void SetText(const std::string& text);
  void* Data = nullptr;

  int Level() const;
  TTreeNode* Parent() const;
  // Children made or deferred; makes none.
  bool HasChildren() const { return childrenDeferred_ || firstMadeChild() != nullptr; }
  // The node has children that are not made yet (until they are).
  bool ChildrenDeferred() const { return childrenDeferred_; }
  void DeferChildren();
  // The first child among those made (makes no deferred ones).
  TTreeNode* firstMadeChild() const;
  int Count() const;
  TTreeNode* Item(int index) const;
  TTreeNode* getFirstChild() const;
  TTreeNode* GetLastChild() const;
  TTreeNode* getNextSibling() const;
  TTreeNode* getPrevSibling() const;
  // The next node in collection order (depth first), or nullptr.
  TTreeNode* GetNext() const;
  // The same among the nodes made so far (makes no deferred children).
  TTreeNode* GetNextMade() const;
  bool HasAsParent(const TTreeNode* node) const;

  bool Expanded() const;
  void Expand(bool recurse);
  void Collapse(bool recurse);
  bool Selected() const;
  void MakeVisible();
  TRect DisplayRect(bool textOnly) const;

  int ImageIndex() const { return image_; }
  int SelectedIndex() const { return selectedImage_; }
  int StateIndex() const { return stateImage_; }
  void SetImageIndex(int i);
  void SetSelectedIndex(int i);
  void SetStateIndex(int i);
  bool Cut() const { return cut_; }
  void SetCut(bool v);

  // Moves the node with its subtree; the node object stays the same.
  // A move under the node itself or one of its descendants is refused (false).
  bool MoveTo(TTreeNode* destination, TNodeAttachMode mode);
  void DeleteChildren();
  // Deletes the node and its subtree; the object is freed.
  void Delete();

 protected:
  // Nodes are made by their tree view (TTreeView::CreateNode).
  TTreeNode(TTreeView* owner, std::string text) : owner_(owner), text_(std::move(text)) {}
  // Images the node is inserted with (before insertion only): one message
  // per node instead of one per image when many nodes are made.
  void PresetImages(int image, int selectedImage, int stateImage) {
    image_ = image;
    selectedImage_ = selectedImage;
    stateImage_ = stateImage;
  }

 private:
  friend class TTreeView;
  void SetStateBits(UINT state, UINT mask);
  // Makes deferred children now.
  void makeDeferredChildren() const;

  TTreeView* owner_;
  HTREEITEM item_ = nullptr;
  std::string text_;
  int image_ = -1;
  int selectedImage_ = -1;
  int stateImage_ = 0;
  bool cut_ = false;
  bool childrenDeferred_ = false;
  // The control asks whether the item has children (I_CHILDRENCALLBACK).
  bool askChildren_ = false;
};

// The item state passed to the custom draw handler.
struct TCustomDrawState {
  bool Selected = false;
  bool Focused = false;
};
// Colours the handler may change before the item is drawn.
struct TItemDrawColors {
  TColor Text = clDefault;
  TColor Background = clDefault;
};

class TTreeView : public TWinControl {
 public:
  TTreeView(TWinControl& parent, TRect bounds);
  ~TTreeView() override;

  // Node collection.
  TTreeNode* Add(TTreeNode* sibling, const std::string& text);      // last sibling
  TTreeNode* AddChild(TTreeNode* parent, const std::string& text);  // last child
  TTreeNode* AddChildFirst(TTreeNode* parent, const std::string& text);
  TTreeNode* Insert(TTreeNode* sibling, const std::string& text);  // before sibling
  void Clear();
  // Every node, the deferred ones included.
  int Count() const;
  TTreeNode* GetFirstNode() const;
  // Every node in collection order (depth first, siblings in display order);
  // deferred children are made.
  std::vector<TTreeNode*> AllNodes() const;
  // The nodes made so far, in collection order.
  std::vector<TTreeNode*> MadeNodes() const;
  TTreeNode* NodeFromItem(HTREEITEM item) const;
  // Redraw suspension, nested; sorting waits for the last EndUpdate.
  void BeginUpdate();
  void EndUpdate();

  TTreeNode* Selected() const;
  void SetSelected(TTreeNode* node);
  TTreeNode* GetNodeAt(int x, int y) const;
  THitTests GetHitTestInfoAt(int x, int y) const;

  TSortType SortType() const { return sortType_; }
  void SetSortType(TSortType t);
  void AlphaSort();
  // Puts the children of a node (nullptr: the top-level nodes) back in text
  // order when SortType is by text (after the last EndUpdate, as for inserts).
  void SortChildren(TTreeNode* parent);
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool v);
  bool RightClickSelect = false;
  void SetHideSelection(bool v);
  int Indent() const;
  void SetIndent(int v);
  int HorzScrollPos() const;
  void SetHorzScrollPos(int pos);

  std::function<void(TTreeNode*)> OnChange;
  std::function<void(TTreeNode*, bool& allowChange)> OnChanging;
  std::function<void(TTreeNode*)> OnDeletion;
  // Called in the item pre-paint stage of every item.
  std::function<void(TTreeNode*, const TCustomDrawState&, TItemDrawColors&)> OnCustomDrawItem;

 protected:
  bool HandleMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;
  bool HandleNotification(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;
  // Item pre-paint: whether items are drawn with chosen colours, and the
  // colours of one item. The defaults ask OnCustomDrawItem.
  // Makes the object of a new node; a derived view may make its own kind.
  virtual std::unique_ptr<TTreeNode> CreateNode(const std::string& text);
  // Makes the children of a node whose children were deferred (the node is
  // no longer marked deferred when this runs).
  virtual void FillDeferredChildren(TTreeNode* /*node*/) {}
  // How many nodes a deferred node's children will make, theirs included.
  virtual int DeferredNodeCount(const TTreeNode* /*node*/) const { return 0; }
  virtual bool WantsItemColors() const { return static_cast<bool>(OnCustomDrawItem); }
  virtual void ItemColors(TTreeNode* node, const TCustomDrawState& state, TItemDrawColors& colors);

 private:
  friend class TTreeNode;
  TTreeNode* InsertNode(HTREEITEM parent, HTREEITEM after, const std::string& text);
  HTREEITEM InsertItem(TTreeNode* node, HTREEITEM parent, HTREEITEM after);
  HTREEITEM CopySubtree(TTreeNode* node, HTREEITEM parent, HTREEITEM after);
  void SortChildrenOf(HTREEITEM parent);
  void NeedsSort(HTREEITEM parent);
  void SetStyleBit(DWORD bit, bool on);

  std::unordered_map<TTreeNode*, std::unique_ptr<TTreeNode>> nodes_;
  std::set<HTREEITEM> pendingSorts_;
  TSortType sortType_ = TSortType::stNone;
  bool readOnly_ = true;
  int updateCount_ = 0;
  int quiet_ = 0;  // > 0 while nodes move: no deletion or change events
};

}  // namespace tav::forms
