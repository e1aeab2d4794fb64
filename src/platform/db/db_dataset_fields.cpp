// The dataset's fields: finding them by name, binding them to the record
// layout when it opens, and reading and writing their values in the current
// row's buffer.
#include <cstring>

#include "platform/db/db_dataset.h"

namespace tav {

namespace {

// Strips only the space character, not tabs or other whitespace; an all-space input ends with b ==
// e and returns an empty string.
std::string trimSpaces(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && s[b] == ' ') ++b;
  while (e > b && s[e - 1] == ' ') --e;
  return s.substr(b, e - b);
}

}  // namespace

// --- fields ------------------------------------------------------------------------------------

TField* TDataSet::FindField(const std::string& name) const {
  // Names match case-insensitively in ASCII only, and the first match in fields_ order wins; no
  // match gives nullptr rather than an error.
  const std::string key = upperCaseAscii(name);
  for (const auto& field : fields_)
    if (upperCaseAscii(field->FieldName()) == key) return field.get();
  return nullptr;
}

TField& TDataSet::FieldByName(const std::string& name) const {
  TField* field = FindField(name);
  // Unlike FindField, a missing name is an error here, so callers may use the returned reference
  // without checking.
  if (!field) throw EDatabaseError(formatMessage(SFieldNotFound, name.c_str()));
  return *field;
}

std::vector<TField*> TDataSet::GetFieldList(const std::string& names) const {
  std::vector<TField*> list;
  size_t start = 0;
  // Using <= lets the text after the last ';' (or the whole string if there is none) form a final
  // segment. For "A; ;B;" the segments "A", "", "B" and "" are read, the empty ones are skipped,
  // and the result is [A, B].
  while (start <= names.size()) {
    size_t end = names.find(';', start);
    if (end == std::string::npos) end = names.size();
    const std::string name = trimSpaces(names.substr(start, end - start));
    // Any unknown name throws from FieldByName, so no partial list is returned.
    if (!name.empty()) list.push_back(&FieldByName(name));
    start = end + 1;
  }
  return list;
}

void TDataSet::addPersistentField(std::unique_ptr<TField> field, const std::string& name, int size,
                                  TFieldKind kind) {
  // Persistent fields can only be added while the dataset is closed. The duplicate check is
  // case-insensitive, like FindField. fieldNo_ stays unset until bindFields matches the field to a
  // definition.
  CheckInactive();
  if (FindField(name)) throw EDatabaseError(formatMessage(SDuplicateFieldName, name.c_str()));
  field->fieldName_ = name;
  field->size_ = size;
  field->fieldKind_ = kind;
  field->persistent_ = true;
  field->dataSet_ = this;
  fields_.push_back(std::move(field));
}

void TDataSet::bindFields() {
  // If even one persistent data field exists, the definitions are only checked against the fields
  // and none are created from them.
  const bool hasPersistentData = std::any_of(fields_.begin(), fields_.end(), [](const auto& f) {
    return f->persistent_ && f->fieldKind_ == fkData;
  });
  if (!hasPersistentData) {
    std::vector<std::unique_ptr<TField>> created;
    for (int i = 0; i < fieldDefs_.Count(); ++i) {
      const TFieldDef& def = fieldDefs_.Items(i);
      // Hidden definitions get no field but still use up their number, because fieldNo_ is the
      // definition's 1-based position.
      if (def.Hidden) continue;
      std::unique_ptr<TField> field = createFieldForType(def.DataType);
      if (!field) throw EDatabaseError(formatMessage(SFieldTypeNotSupported, def.Name.c_str()));
      field->fieldName_ = def.Name;
      field->size_ = def.Size;
      field->Required = def.Required;
      field->ReadOnly = def.ReadOnly;
      field->fieldNo_ = i + 1;
      field->dataSet_ = this;
      created.push_back(std::move(field));
    }
    // Created data fields go in front, so any persistent calculated fields keep their place after
    // them.
    fields_.insert(fields_.begin(), std::make_move_iterator(created.begin()),
                   std::make_move_iterator(created.end()));
  } else {
    for (auto& field : fields_) {
      if (field->fieldKind_ != fkData) continue;
      const int i = fieldDefs_.IndexOf(field->fieldName_);
      if (i < 0) throw EDatabaseError(formatMessage(SFieldNotFound, field->fieldName_.c_str()));
      const TFieldDef& def = fieldDefs_.Items(i);
      if (def.DataType != field->dataType_)
        throw EDatabaseError(formatMessage(SFieldTypeMismatch, field->fieldName_.c_str(),
                                           fieldTypeName(field->dataType_),
                                           fieldTypeName(def.DataType)));
      // A size of zero means the persistent field takes its size from the definition; a non-zero
      // size is kept.
      if (field->size_ == 0) field->size_ = def.Size;
      field->fieldNo_ = i + 1;
    }
  }
  // Calculated fields are numbered 0, 1, 2… in fields_ order, and that number indexes Row::calc.
  // Every other field gets -1.
  calcFieldCount_ = 0;
  for (auto& field : fields_)
    field->calcIndex_ = field->fieldKind_ == fkCalculated ? calcFieldCount_++ : -1;
}

void TDataSet::unbindFields() {
  // Only the fields that bindFields created are dropped. A fieldNo_ of 0 marks the persistent ones
  // as unbound, and the value accessors then treat them as having no data.
  fields_.erase(
      std::remove_if(fields_.begin(), fields_.end(), [](const auto& f) { return !f->persistent_; }),
      fields_.end());
  for (auto& field : fields_) field->fieldNo_ = 0;
}

bool TDataSet::getFieldValue(const TField& field, TFieldValueBuffer& value) const {
  const Row* row = nullptr;
  const uint8_t* data = nullptr;
  switch (state_) {
    // The filter buffer is a raw record with no Row, so calculated fields always read as null
    // while filtering.
    case dsFilter:
      data = filterBuffer_;
      break;
    case dsCalcFields:
      row = calcRow_;
      break;
    case dsBrowse:
    case dsEdit:
    case dsInsert:
      row = currentRow();
      break;
    // Any other state has no current record, and false is reported as a null value.
    default:
      return false;
  }
  if (row) data = row->data.data();
  if (field.Calculated()) {
    if (!row || field.calcIndex_ < 0 || field.calcIndex_ >= static_cast<int>(row->calc.size()))
      return false;
    const TVariant& v = row->calc[static_cast<size_t>(field.calcIndex_)];
    // A cleared variant in the calc slot is how a null calculated value is stored.
    if (v.IsClear()) return false;
    variantToNative(field.DataType(), v, value);
    return true;
  }
  if (!data || field.fieldNo_ <= 0) return false;
  return GetFieldData(field, value.For(field.DataType()), data);
}

void TDataSet::setFieldValue(TField& field, const TFieldValueBuffer* value) {
  const TFieldType type = field.DataType();
  if (field.Calculated()) {
    // Calculated fields can be written while the calculations run, or while the row is being
    // edited. In any other state, row stays null and the write fails.
    Row* row = state_ == dsCalcFields ? calcRow_ : (editing() ? currentRow() : nullptr);
    if (!row || field.calcIndex_ < 0) throw EDatabaseError(SNotEditing);
    row->calc[static_cast<size_t>(field.calcIndex_)] =
        value ? nativeToVariant(type, value->For(type)) : TVariant();
    return;
  }
  if (!editing()) throw EDatabaseError(SNotEditing);
  if (field.ReadOnly)
    throw EDatabaseError(formatMessage(SFieldReadOnly, field.FieldName().c_str()));
  if (field.fieldNo_ <= 0)
    throw EDatabaseError(formatMessage(SFieldNotFound, field.FieldName().c_str()));
  Row& row = *currentRow();
  // A null value pointer writes a null into the record.
  SetFieldData(field, value ? value->For(type) : nullptr, row.data.data());
  modified_ = true;
  // Calculated fields are recomputed before OnChange and the change event fire, so handlers see
  // values that match the new data.
  computeCalcFields(row);
  if (field.OnChange) field.OnChange(field);
  dataEvent(Event::RowFieldChanged, reinterpret_cast<intptr_t>(&field));
}

}  // namespace tav
