/*
 * Implements tree nodes and the tree view over the comctl32 tree-view control. Each node object is
 * owned by the view's nodes_ map and is tied to its control item through the item's lParam, which
 * NodeFromItem reads back, so every parent, child and sibling lookup asks the control for a handle
 * and maps it back to a node. Deferred children are made by makeDeferredChildren, which runs
 * FillDeferredChildren between BeginUpdate and EndUpdate. Text sorting goes through NeedsSort,
 * which sorts at once or queues the parent until the last EndUpdate. MoveTo copies a subtree into
 * new items and deletes the old ones while quiet_ is raised, and the deletion handler frees a node
 * only when the deleted item is still that node's current item.
 */
#include "platform/forms/tree_view.h"

#include <cstring>

#include "platform/os/errors.h"

namespace tav::forms {

namespace {

// Wraps TVM_GETNEXTITEM, where how is a TVGN_ code; it returns null when no such item exists. A
// null item is valid with TVGN_ROOT and TVGN_CARET, as GetFirstNode and Selected use it.
HTREEITEM nextItem(HWND tree, HTREEITEM item, UINT how) {
  return reinterpret_cast<HTREEITEM>(
      SendMessageA(tree, TVM_GETNEXTITEM, how, reinterpret_cast<LPARAM>(item)));
}

// Siblings in text order: the locale's word sort, as lstrcmp does.
int CALLBACK compareByText(LPARAM a, LPARAM b, LPARAM) {
  // The lParam values are the node pointers that InsertItem stores in each item. CompareStringA
  // returns 1, 2 or 3 for less, equal or greater, so subtracting CSTR_EQUAL gives -1, 0 or 1.
  const auto* na = reinterpret_cast<const TTreeNode*>(a);
  const auto* nb = reinterpret_cast<const TTreeNode*>(b);
  return CompareStringA(LOCALE_USER_DEFAULT, 0, na->Text().c_str(), -1, nb->Text().c_str(), -1) -
         CSTR_EQUAL;
}

}  // namespace

// --- TTreeNode ---

void TTreeNode::SetText(const std::string& text) {
  // The text is stored first so that pszText points into the member's own buffer. Because the new
  // text may change sibling order, the parent is queued for sorting; a top-level node has a null
  // parent, which stands for the root.
  text_ = text;
  TVITEMA it{};
  it.mask = TVIF_TEXT;
  it.hItem = item_;
  it.pszText = const_cast<char*>(text_.c_str());
  SendMessageA(owner_->Handle(), TVM_SETITEMA, 0, reinterpret_cast<LPARAM>(&it));
  owner_->NeedsSort(nextItem(owner_->Handle(), item_, TVGN_PARENT));
}

int TTreeNode::Level() const {
  // Counts ancestors: a top-level node is 0, and a grandchild is 2.
  int level = 0;
  for (HTREEITEM p = nextItem(owner_->Handle(), item_, TVGN_PARENT); p;
       p = nextItem(owner_->Handle(), p, TVGN_PARENT))
    ++level;
  return level;
}

TTreeNode* TTreeNode::Parent() const {
  return owner_->NodeFromItem(nextItem(owner_->Handle(), item_, TVGN_PARENT));
}

int TTreeNode::Count() const {
  // Counts direct children only, and makes any deferred ones first through getFirstChild.
  int n = 0;
  for (TTreeNode* c = getFirstChild(); c; c = c->getNextSibling()) ++n;
  return n;
}

TTreeNode* TTreeNode::Item(int index) const {
  // An index past the end gives nullptr; a negative index gives the first child.
  TTreeNode* c = getFirstChild();
  for (int i = 0; c && i < index; ++i) c = c->getNextSibling();
  return c;
}

TTreeNode* TTreeNode::firstMadeChild() const {
  // Asks the control directly, so deferred children are not made.
  return owner_->NodeFromItem(nextItem(owner_->Handle(), item_, TVGN_CHILD));
}

TTreeNode* TTreeNode::getFirstChild() const {
  makeDeferredChildren();
  return firstMadeChild();
}

void TTreeNode::makeDeferredChildren() const {
  // The flag is cleared before filling, so an insert under this node during FillDeferredChildren
  // returns here at once instead of recursing. The update bracket holds back sorting of the new
  // children until EndUpdate. On an exception EndUpdate still runs, keeping updateCount_ balanced,
  // and the node stays marked as made.
  if (!childrenDeferred_) return;
  auto* self = const_cast<TTreeNode*>(this);
  self->childrenDeferred_ = false;
  owner_->BeginUpdate();
  try {
    owner_->FillDeferredChildren(self);
  } catch (...) {
    owner_->EndUpdate();
    throw;
  }
  owner_->EndUpdate();
}

void TTreeNode::DeferChildren() {
  // I_CHILDRENCALLBACK is set on the item only once. The control then asks through
  // TVN_GETDISPINFO, which HasChildren answers. askChildren_ also lets InsertItem keep the
  // callback when MoveTo copies the node.
  childrenDeferred_ = true;
  if (askChildren_) return;
  askChildren_ = true;
  TVITEMA it{};
  it.mask = TVIF_CHILDREN;
  it.hItem = item_;
  it.cChildren = I_CHILDRENCALLBACK;
  SendMessageA(owner_->Handle(), TVM_SETITEMA, 0, reinterpret_cast<LPARAM>(&it));
}

TTreeNode* TTreeNode::GetLastChild() const {
  // Walks every sibling, so the cost grows with the number of children.
  TTreeNode* c = getFirstChild();
  while (c && c->getNextSibling()) c = c->getNextSibling();
  return c;
}

TTreeNode* TTreeNode::getNextSibling() const {
  return owner_->NodeFromItem(nextItem(owner_->Handle(), item_, TVGN_NEXT));
}

TTreeNode* TTreeNode::getPrevSibling() const {
  return owner_->NodeFromItem(nextItem(owner_->Handle(), item_, TVGN_PREVIOUS));
}

TTreeNode* TTreeNode::GetNext() const {
  // Makes only this node's deferred children, since the walk steps into them first.
  makeDeferredChildren();
  return GetNextMade();
}

TTreeNode* TTreeNode::GetNextMade() const {
  // Works in pre-order: the first child, otherwise the next sibling of this node or of the nearest
  // ancestor that has one. For example, with A holding A1 and A2 and B at the top level, the step
  // after A2 climbs to A and returns B.
  if (TTreeNode* c = firstMadeChild()) return c;
  for (const TTreeNode* n = this; n; n = n->Parent()) {
    if (TTreeNode* s = n->getNextSibling()) return s;
  }
  return nullptr;
}

bool TTreeNode::HasAsParent(const TTreeNode* node) const {
  // Checks strict ancestors only, so a node is not its own parent.
  for (TTreeNode* p = Parent(); p; p = p->Parent())
    if (p == node) return true;
  return false;
}

bool TTreeNode::Expanded() const {
  return (SendMessageA(owner_->Handle(), TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(item_),
                       TVIS_EXPANDED) &
          TVIS_EXPANDED) != 0;
}

void TTreeNode::Expand(bool recurse) {
  // Children are made before TVM_EXPAND so the control has items to show. Recursion makes the
  // deferred children of every descendant.
  makeDeferredChildren();
  SendMessageA(owner_->Handle(), TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(item_));
  if (recurse)
    for (TTreeNode* c = getFirstChild(); c; c = c->getNextSibling()) c->Expand(true);
}

void TTreeNode::Collapse(bool recurse) {
  SendMessageA(owner_->Handle(), TVM_EXPAND, TVE_COLLAPSE, reinterpret_cast<LPARAM>(item_));
  if (recurse)  // children not made yet are collapsed already
    for (TTreeNode* c = firstMadeChild(); c; c = c->getNextSibling()) c->Collapse(true);
}

bool TTreeNode::Selected() const { return owner_->Selected() == this; }

void TTreeNode::MakeVisible() {
  // The control expands collapsed ancestors and scrolls until the item is in view.
  SendMessageA(owner_->Handle(), TVM_ENSUREVISIBLE, 0, reinterpret_cast<LPARAM>(item_));
}

// textOnly selects the label's rectangle rather than the whole row. An empty TRect comes back when
// the control reports no rectangle, as happens for an item that is not visible.
TRect TTreeNode::DisplayRect(bool textOnly) const {
  RECT r{};
  HTREEITEM item = item_;
  std::memcpy(&r, &item, sizeof item);  // TVM_GETITEMRECT takes the item in the rectangle
  if (!SendMessageA(owner_->Handle(), TVM_GETITEMRECT, textOnly ? TRUE : FALSE,
                    reinterpret_cast<LPARAM>(&r)))
    return {};
  return TRect{r.left, r.top, r.right, r.bottom};
}

void TTreeNode::SetStateBits(UINT state, UINT mask) {
  // Only the bits set in mask change; the other state bits of the item stay as they were.
  TVITEMA it{};
  it.mask = TVIF_STATE;
  it.hItem = item_;
  it.state = state;
  it.stateMask = mask;
  SendMessageA(owner_->Handle(), TVM_SETITEMA, 0, reinterpret_cast<LPARAM>(&it));
}

void TTreeNode::SetImageIndex(int i) {
  image_ = i;
  TVITEMA it{};
  it.mask = TVIF_IMAGE;
  it.hItem = item_;
  it.iImage = i;
  SendMessageA(owner_->Handle(), TVM_SETITEMA, 0, reinterpret_cast<LPARAM>(&it));
}

void TTreeNode::SetSelectedIndex(int i) {
  selectedImage_ = i;
  TVITEMA it{};
  it.mask = TVIF_SELECTEDIMAGE;
  it.hItem = item_;
  it.iSelectedImage = i;
  SendMessageA(owner_->Handle(), TVM_SETITEMA, 0, reinterpret_cast<LPARAM>(&it));
}

void TTreeNode::SetStateIndex(int i) {
  // A negative index goes to the control as 0, meaning no state image, while the stored value
  // keeps what the caller passed.
  stateImage_ = i;
  SetStateBits(INDEXTOSTATEIMAGEMASK(i < 0 ? 0 : i), TVIS_STATEIMAGEMASK);
}

void TTreeNode::SetCut(bool v) {
  cut_ = v;
  SetStateBits(v ? TVIS_CUT : 0, TVIS_CUT);
}

bool TTreeNode::MoveTo(TTreeNode* dest, TNodeAttachMode mode) {
  // A null destination means the top level, with TVI_ROOT and TVI_LAST as the defaults below. A
  // null destination with naInsert appends at the end of the top level.
  if (dest == this || (dest && dest->HasAsParent(this))) return false;
  // A node joins children that are all made.
  if (dest && (mode == TNodeAttachMode::naAddChild || mode == TNodeAttachMode::naAddChildFirst))
    dest->makeDeferredChildren();
  HWND tree = owner_->Handle();
  HTREEITEM parent = TVI_ROOT, after = TVI_LAST;
  // naInsert places the node before dest by inserting after dest's previous sibling. If that
  // sibling is this node, which is about to be deleted, this node's own previous sibling is used
  // instead. For example, with siblings X, N, D, moving N before D inserts after X; if there is no
  // such sibling, the node goes first.
  switch (mode) {
    case TNodeAttachMode::naAdd:
    case TNodeAttachMode::naAddFirst:
      if (dest) {
        HTREEITEM p = nextItem(tree, dest->item_, TVGN_PARENT);
        parent = p ? p : TVI_ROOT;
      }
      after = mode == TNodeAttachMode::naAdd ? TVI_LAST : TVI_FIRST;
      break;
    case TNodeAttachMode::naAddChild:
    case TNodeAttachMode::naAddChildFirst:
      parent = dest ? dest->item_ : TVI_ROOT;
      after = mode == TNodeAttachMode::naAddChild ? TVI_LAST : TVI_FIRST;
      break;
    case TNodeAttachMode::naInsert:
      if (dest) {
        HTREEITEM p = nextItem(tree, dest->item_, TVGN_PARENT);
        parent = p ? p : TVI_ROOT;
        HTREEITEM prev = nextItem(tree, dest->item_, TVGN_PREVIOUS);
        after = prev == item_ ? nextItem(tree, item_, TVGN_PREVIOUS) : prev;
        if (!after) after = TVI_FIRST;
      }
      break;
  }
  if (after != TVI_FIRST && after != TVI_LAST && after == item_) return true;
  // The move works by copying the subtree and then deleting the old items. Deleting the old item
  // moves the caret, so the selection is restored afterwards. While quiet_ is raised no change or
  // deletion events fire, and NeedsSort does nothing, so a moved node keeps its requested place
  // even when sorting by text.
  const bool wasSelected = Selected();
  HTREEITEM old = item_;
  ++owner_->quiet_;
  // This rebinds item_ of this node and of its made descendants to the new items before the old
  // ones are deleted. As a result, the deletion handler sees a mismatched handle and keeps those
  // objects alive.
  owner_->CopySubtree(this, parent, after);
  SendMessageA(tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(old));
  if (wasSelected) owner_->SetSelected(this);
  --owner_->quiet_;
  return true;
}

void TTreeNode::DeleteChildren() {
  childrenDeferred_ = false;  // never made: nothing to delete
  while (TTreeNode* c = firstMadeChild()) c->Delete();
}

void TTreeNode::Delete() {
  // The control sends a deletion notification for each item in the subtree, and the handler erases
  // every node from nodes_, this one included. Nothing may use this object after the call.
  SendMessageA(owner_->Handle(), TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(item_));
}

// --- TTreeView ---

TTreeView::TTreeView(TWinControl& parent, TRect bounds) : TWinControl(&parent) {
  // Registers the tree-view window class before CreateChild makes the control.
  INITCOMMONCONTROLSEX icc{sizeof icc, ICC_TREEVIEW_CLASSES};
  InitCommonControlsEx(&icc);
  SetColor(clWindow);
  CreateChild(WC_TREEVIEWA,
              WS_VISIBLE | WS_TABSTOP | TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT,
              WS_EX_CLIENTEDGE, bounds, "");
}

TTreeView::~TTreeView() {
  // The window goes in the base destructor; the nodes die with this object.
  if (Handle()) {
    // Raising quiet_ keeps OnDeletion silent during destruction, while the deletion handler still
    // erases the node objects.
    ++quiet_;
    SendMessageA(Handle(), TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(TVI_ROOT));
  }
}

TTreeNode* TTreeView::NodeFromItem(HTREEITEM item) const {
  // Returns the lParam stored by InsertItem, or nullptr when the handle is null or the control
  // rejects the query.
  if (!item) return nullptr;
  TVITEMA it{};
  it.mask = TVIF_PARAM;
  it.hItem = item;
  if (!SendMessageA(Handle(), TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&it))) return nullptr;
  return reinterpret_cast<TTreeNode*>(it.lParam);
}

HTREEITEM TTreeView::InsertItem(TTreeNode* node, HTREEITEM parent, HTREEITEM after) {
  TVINSERTSTRUCTA ins{};
  // A null parent means the top level. All of the node's stored text, images, cut flag and child
  // callback go into this one insert message.
  ins.hParent = parent ? parent : TVI_ROOT;
  ins.hInsertAfter = after;
  ins.item.mask = TVIF_TEXT | TVIF_PARAM | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_STATE;
  if (node->askChildren_) {
    ins.item.mask |= TVIF_CHILDREN;
    ins.item.cChildren = I_CHILDRENCALLBACK;
  }
  ins.item.pszText = const_cast<char*>(node->text_.c_str());
  ins.item.lParam = reinterpret_cast<LPARAM>(node);
  ins.item.iImage = node->image_;
  ins.item.iSelectedImage = node->selectedImage_;
  ins.item.state = INDEXTOSTATEIMAGEMASK(node->stateImage_ < 0 ? 0 : node->stateImage_) |
                   (node->cut_ ? TVIS_CUT : 0);
  ins.item.stateMask = TVIS_STATEIMAGEMASK | TVIS_CUT;
  auto item = reinterpret_cast<HTREEITEM>(
      SendMessageA(Handle(), TVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&ins)));
  if (!item) throw Exception("Cannot insert a tree node");
  // item_ is updated to the new handle, which is what lets the deletion handler recognise a moved
  // node's old item.
  node->item_ = item;
  NeedsSort(parent == TVI_ROOT ? nullptr : parent);
  return item;
}

HTREEITEM TTreeView::CopySubtree(TTreeNode* node, HTREEITEM parent, HTREEITEM after) {
  // Deferred children stay deferred: the copy takes the made ones.
  std::vector<TTreeNode*> children;
  // Children and the expanded state are read before InsertItem rebinds item_, because the new item
  // has no children yet. Each child is copied with TVI_LAST, so their order is kept.
  for (TTreeNode* c = node->firstMadeChild(); c; c = c->getNextSibling()) children.push_back(c);
  const bool expanded = !children.empty() && node->Expanded();
  HTREEITEM item = InsertItem(node, parent, after);
  for (TTreeNode* c : children) CopySubtree(c, item, TVI_LAST);
  if (expanded) node->Expand(false);
  return item;
}

std::unique_ptr<TTreeNode> TTreeView::CreateNode(const std::string& text) {
  // The default makes a plain node; derived views override this to make their own kind.
  return std::unique_ptr<TTreeNode>(new TTreeNode(this, text));
}

TTreeNode* TTreeView::InsertNode(HTREEITEM parent, HTREEITEM after, const std::string& text) {
  // A node joins children that are all made.
  if (TTreeNode* p = NodeFromItem(parent)) p->makeDeferredChildren();
  // The node is placed in nodes_ before insertion, and it is erased again if the insert throws, so
  // a failed insert leaves no orphan.
  std::unique_ptr<TTreeNode> owned = CreateNode(text);
  TTreeNode* node = owned.get();
  nodes_.emplace(node, std::move(owned));
  try {
    InsertItem(node, parent, after);
  } catch (...) {
    nodes_.erase(node);
    throw;
  }
  return node;
}

TTreeNode* TTreeView::Add(TTreeNode* sibling, const std::string& text) {
  // A null sibling, or a top-level one whose parent comes back null, adds the node at the top
  // level.
  HTREEITEM parent = sibling ? nextItem(Handle(), sibling->item_, TVGN_PARENT) : nullptr;
  return InsertNode(parent, TVI_LAST, text);
}

TTreeNode* TTreeView::AddChild(TTreeNode* parent, const std::string& text) {
  return InsertNode(parent ? parent->item_ : nullptr, TVI_LAST, text);
}

TTreeNode* TTreeView::AddChildFirst(TTreeNode* parent, const std::string& text) {
  return InsertNode(parent ? parent->item_ : nullptr, TVI_FIRST, text);
}

TTreeNode* TTreeView::Insert(TTreeNode* sibling, const std::string& text) {
  if (!sibling) return Add(nullptr, text);
  // Inserting after the sibling's previous item puts the new node before the sibling; TVI_FIRST is
  // used when the sibling has no previous item.
  HTREEITEM parent = nextItem(Handle(), sibling->item_, TVGN_PARENT);
  HTREEITEM prev = nextItem(Handle(), sibling->item_, TVGN_PREVIOUS);
  return InsertNode(parent, prev ? prev : TVI_FIRST, text);
}

void TTreeView::Clear() {
  // Deleting TVI_ROOT removes every item, which fires OnDeletion and frees each node. Queued sorts
  // refer to items that are gone, so they are dropped.
  BeginUpdate();
  SendMessageA(Handle(), TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(TVI_ROOT));
  pendingSorts_.clear();
  EndUpdate();
}

int TTreeView::Count() const {
  // TVM_GETCOUNT counts only items that exist in the control. Each made node that is still
  // deferred adds its DeferredNodeCount; for example, 5 items plus one deferred node reporting 3
  // gives 8.
  int count = static_cast<int>(SendMessageA(Handle(), TVM_GETCOUNT, 0, 0));
  for (TTreeNode* n = GetFirstNode(); n; n = n->GetNextMade())
    if (n->ChildrenDeferred()) count += DeferredNodeCount(n);
  return count;
}

TTreeNode* TTreeView::GetFirstNode() const {
  return NodeFromItem(nextItem(Handle(), nullptr, TVGN_ROOT));
}

std::vector<TTreeNode*> TTreeView::AllNodes() const {
  std::vector<TTreeNode*> all;
  // Because GetNext is used, every deferred child in the tree is made along the way.
  for (TTreeNode* n = GetFirstNode(); n; n = n->GetNext()) all.push_back(n);
  return all;
}

std::vector<TTreeNode*> TTreeView::MadeNodes() const {
  std::vector<TTreeNode*> made;
  for (TTreeNode* n = GetFirstNode(); n; n = n->GetNextMade()) made.push_back(n);
  return made;
}

void TTreeView::BeginUpdate() {
  // Only the first of nested calls turns redraw off; later calls just count.
  if (updateCount_++ == 0) SendMessageA(Handle(), WM_SETREDRAW, FALSE, 0);
}

void TTreeView::EndUpdate() {
  // An unmatched call is ignored while the count is zero. The queued set is taken and emptied
  // before sorting, so each parent is sorted once however many inserts queued it.
  if (updateCount_ == 0 || --updateCount_ > 0) return;
  std::set<HTREEITEM> pending;
  pending.swap(pendingSorts_);
  for (HTREEITEM p : pending) SortChildrenOf(p);
  SendMessageA(Handle(), WM_SETREDRAW, TRUE, 0);
  InvalidateRect(Handle(), nullptr, TRUE);
}

void TTreeView::NeedsSort(HTREEITEM parent) {
  // This does nothing unless sorting by text and no move is in progress. Inside an update, the set
  // keeps each parent only once.
  if (sortType_ != TSortType::stText || quiet_ > 0) return;
  if (updateCount_ > 0) {
    pendingSorts_.insert(parent);
  } else {
    SortChildrenOf(parent);
  }
}

void TTreeView::SortChildrenOf(HTREEITEM parent) {
  TVSORTCB sort{};
  // TVM_SORTCHILDRENCB reorders only the direct children of this parent, using compareByText.
  sort.hParent = parent ? parent : TVI_ROOT;
  sort.lpfnCompare = compareByText;
  SendMessageA(Handle(), TVM_SORTCHILDRENCB, 0, reinterpret_cast<LPARAM>(&sort));
}

void TTreeView::SetSortType(TSortType t) {
  // Switching to text sorting sorts the whole tree at once, while switching to none leaves the
  // current order.
  sortType_ = t;
  if (t == TSortType::stText) AlphaSort();
}

void TTreeView::SortChildren(TTreeNode* parent) { NeedsSort(parent ? parent->item_ : nullptr); }

// Sorts at once, ignoring updateCount_ and quiet_. Because it goes through AllNodes, it also makes
// every deferred child.
void TTreeView::AlphaSort() {
  SortChildrenOf(nullptr);
  for (TTreeNode* n : AllNodes())
    if (n->HasChildren()) SortChildrenOf(n->item_);
}

TTreeNode* TTreeView::Selected() const {
  return NodeFromItem(nextItem(Handle(), nullptr, TVGN_CARET));
}

void TTreeView::SetSelected(TTreeNode* node) {
  // A null node clears the selection. The control sends the selection notifications, so OnChanging
  // and OnChange run unless quiet_ is raised.
  SendMessageA(Handle(), TVM_SELECTITEM, TVGN_CARET,
               reinterpret_cast<LPARAM>(node ? node->item_ : nullptr));
}

// Takes client coordinates and returns nullptr where no item lies.
TTreeNode* TTreeView::GetNodeAt(int x, int y) const {
  TVHITTESTINFO hit{};
  hit.pt = POINT{x, y};
  auto item = reinterpret_cast<HTREEITEM>(
      SendMessageA(Handle(), TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
  return NodeFromItem(item);
}

THitTests TTreeView::GetHitTestInfoAt(int x, int y) const {
  TVHITTESTINFO hit{};
  hit.pt = POINT{x, y};
  SendMessageA(Handle(), TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit));
  THitTests r;
  // Several flags can be set at once. TVHT_ONITEM combines the icon, label and state-icon bits, so
  // a hit on a label reports both htOnLabel and htOnItem.
  const UINT f = hit.flags;
  if (f & TVHT_ABOVE) r.Include(THitTest::htAbove);
  if (f & TVHT_BELOW) r.Include(THitTest::htBelow);
  if (f & TVHT_TOLEFT) r.Include(THitTest::htToLeft);
  if (f & TVHT_TORIGHT) r.Include(THitTest::htToRight);
  if (f & TVHT_NOWHERE) r.Include(THitTest::htNowhere);
  if (f & TVHT_ONITEM) r.Include(THitTest::htOnItem);
  if (f & TVHT_ONITEMLABEL) r.Include(THitTest::htOnLabel);
  if (f & TVHT_ONITEMICON) r.Include(THitTest::htOnIcon);
  if (f & TVHT_ONITEMSTATEICON) r.Include(THitTest::htOnStateIcon);
  if (f & TVHT_ONITEMBUTTON) r.Include(THitTest::htOnButton);
  if (f & TVHT_ONITEMINDENT) r.Include(THitTest::htOnIndent);
  if (f & TVHT_ONITEMRIGHT) r.Include(THitTest::htOnRight);
  return r;
}

void TTreeView::SetStyleBit(DWORD bit, bool on) {
  // Edits the window style directly; the bit that is not passed stays unchanged.
  LONG_PTR style = GetWindowLongPtrA(Handle(), GWL_STYLE);
  style = on ? (style | static_cast<LONG_PTR>(bit)) : (style & ~static_cast<LONG_PTR>(bit));
  SetWindowLongPtrA(Handle(), GWL_STYLE, style);
}

void TTreeView::SetReadOnly(bool v) {
  // readOnly_ is also checked when label editing begins, in the TVN_BEGINLABELEDIT case.
  readOnly_ = v;
  SetStyleBit(TVS_EDITLABELS, !v);
}

void TTreeView::SetHideSelection(bool v) {
  // true clears TVS_SHOWSELALWAYS, so the selection is hidden while the control lacks focus.
  SetStyleBit(TVS_SHOWSELALWAYS, !v);
  Invalidate();
}

int TTreeView::Indent() const {
  return static_cast<int>(SendMessageA(Handle(), TVM_GETINDENT, 0, 0));
}

void TTreeView::SetIndent(int v) {
  SendMessageA(Handle(), TVM_SETINDENT, static_cast<WPARAM>(v), 0);
}

int TTreeView::HorzScrollPos() const { return GetScrollPos(Handle(), SB_HORZ); }

void TTreeView::SetHorzScrollPos(int pos) {
  // The position travels in the high word of wParam, so it is limited to 16 bits.
  SendMessageA(Handle(), WM_HSCROLL, MAKEWPARAM(SB_THUMBPOSITION, pos), 0);
}

bool TTreeView::HandleMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
  // The coordinates are cast to short so that negative positions keep their sign. The base handler
  // still runs afterwards.
  if (msg == WM_RBUTTONDOWN && RightClickSelect) {
    // The node under the pointer becomes selected before the menu opens.
    if (TTreeNode* n = GetNodeAt(static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))))
      SetSelected(n);
  }
  return TWinControl::HandleMessage(msg, wp, lp, result);
}

void TTreeView::ItemColors(TTreeNode* node, const TCustomDrawState& state,
                           TItemDrawColors& colors) {
  // The default only forwards to OnCustomDrawItem; derived views may override it.
  if (OnCustomDrawItem) OnCustomDrawItem(node, state, colors);
}

bool TTreeView::HandleNotification(UINT msg, WPARAM, LPARAM lp, LRESULT& result) {
  // Both the A and W codes are handled, and their fields are read through the A structures.
  if (msg != WM_NOTIFY) return false;
  auto* hdr = reinterpret_cast<NMHDR*>(lp);
  switch (hdr->code) {
    case TVN_SELCHANGEDA:
    case TVN_SELCHANGEDW: {
      if (quiet_ > 0) return true;
      auto* nm = reinterpret_cast<NMTREEVIEWA*>(lp);
      if (OnChange) OnChange(reinterpret_cast<TTreeNode*>(nm->itemNew.lParam));
      result = 0;
      return true;
    }
    case TVN_SELCHANGINGA:
    case TVN_SELCHANGINGW: {
      bool allow = true;
      auto* nm = reinterpret_cast<NMTREEVIEWA*>(lp);
      if (quiet_ == 0 && OnChanging)
        OnChanging(reinterpret_cast<TTreeNode*>(nm->itemNew.lParam), allow);
      // Returning TRUE to the changing notification cancels the selection change, so allow set to
      // false blocks it.
      result = allow ? FALSE : TRUE;
      return true;
    }
    case TVN_DELETEITEMA:
    case TVN_DELETEITEMW: {
      auto* nm = reinterpret_cast<NMTREEVIEWA*>(lp);
      auto* node = reinterpret_cast<TTreeNode*>(nm->itemOld.lParam);
      // A node that is only being moved keeps its object.
      if (node && node->item_ == nm->itemOld.hItem) {
        if (quiet_ == 0 && OnDeletion) OnDeletion(node);
        nodes_.erase(node);
      }
      result = 0;
      return true;
    }
    case TVN_BEGINLABELEDITA:
    case TVN_BEGINLABELEDITW:
      // TRUE cancels the edit, so labels stay fixed while read-only.
      result = readOnly_ ? TRUE : FALSE;
      return true;
    case TVN_ITEMEXPANDINGA:
    case TVN_ITEMEXPANDINGW: {
      // The deferred children are made before the control opens the node.
      auto* nm = reinterpret_cast<NMTREEVIEWA*>(lp);
      auto* node = reinterpret_cast<TTreeNode*>(nm->itemNew.lParam);
      // Deferred children are made only for an expand, not for a collapse.
      if (node && (nm->action & TVE_EXPAND)) node->makeDeferredChildren();
      result = FALSE;
      return true;
    }
    case TVN_GETDISPINFOA:
    case TVN_GETDISPINFOW: {
      // Only the children count is asked back (I_CHILDRENCALLBACK); the
      // A and W forms share the layout of the fields used here.
      auto* di = reinterpret_cast<NMTVDISPINFOA*>(lp);
      if (auto* node = reinterpret_cast<TTreeNode*>(di->item.lParam);
          node && (di->item.mask & TVIF_CHILDREN))
        di->item.cChildren = node->HasChildren() ? 1 : 0;
      result = 0;
      return true;
    }
    // Click() is the base control's click handling.
    case NM_CLICK:
      Click();
      result = 0;
      return true;
    case NM_DBLCLK:
      if (OnDblClick) OnDblClick();
      result = 0;
      return true;
    case NM_CUSTOMDRAW: {
      // Returning false leaves drawing to the default when no colours are wanted.
      if (!WantsItemColors()) return false;
      auto* cd = reinterpret_cast<NMTVCUSTOMDRAW*>(lp);
      if (cd->nmcd.dwDrawStage == CDDS_PREPAINT) {
        result = CDRF_NOTIFYITEMDRAW;
        return true;
      }
      if (cd->nmcd.dwDrawStage == CDDS_ITEMPREPAINT) {
        TCustomDrawState state;
        state.Selected = (cd->nmcd.uItemState & CDIS_SELECTED) != 0;
        state.Focused = (cd->nmcd.uItemState & CDIS_FOCUS) != 0;
        TItemDrawColors colors;
        ItemColors(reinterpret_cast<TTreeNode*>(cd->nmcd.lItemlParam), state, colors);
        // clDefault keeps the control's own colour. CDRF_NEWFONT makes the control use the colours
        // written into the structure.
        if (colors.Text != clDefault) cd->clrText = colorToRgb(colors.Text);
        if (colors.Background != clDefault) cd->clrTextBk = colorToRgb(colors.Background);
        result = CDRF_NEWFONT;
        return true;
      }
      // Every other draw stage gets the default drawing.
      result = CDRF_DODEFAULT;
      return true;
    }
    default:
      return false;
  }
}

}  // namespace tav::forms
