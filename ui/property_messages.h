// The three registered window messages between the property list view, its in-place editors and
// the window that owns the view, and the request record the request message points to.
//
// The messages carry raw pointers (records in the sender's frame, IParamConfig and editor objects),
// so they are sent only with SendPropertyMessage, which notes each send as in flight on the sending
// thread, and a receiver answers one only when IsTrustedPropertyMessage finds it there: a message
// from another thread or process, or a posted one, is never taken for ours.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <cstddef>
#include <cstdint>

#include <atlstr.h>

#include "module_config/interfaces.h"

class IParameter;

// "MVR_PROPERTY_REQUEST_MESSAGE": wParam the request record, lParam the row's IParamConfig.
UINT GetPropertyRequestMessage();
// "MVR_PROPERTY_CHANGED_MESSAGE": wParam 1 cancelled or refused, 0 stored; lParam the editor.
UINT GetPropertyChangedMessage();
// "MVR_PROPERTY_INVOKE_MESSAGE": wParam a pointer to an 8-bit cancel flag; lParam the IParamConfig.
UINT GetPropertyInvokeMessage();

enum PropertyRequestCode : int32_t {
  PropertyRequestEditorType = 0,
  PropertyRequestCreateEditor = 1,
  PropertyRequestFilterChoice = 2,
  PropertyRequestBeginEdit = 3,
  PropertyRequestDeleteRow = 4,
  PropertyRequestCustomDraw = 5,
  PropertyRequestCellText = 6,
};

enum PropertyEditorType : int32_t {
  PropertyEditorEdit = 0,
  PropertyEditorCombo = 1,
  PropertyEditorPath = 2,
  PropertyEditorTime = 3,
  PropertyEditorSpinEdit = 4,
  PropertyEditorComboEdit = 5,
};

// Every record begins with its code; the receiver reads the code, then the record of that code.
struct PropertyRequest {
  PropertyRequestCode code;
};

// Code 0. The sender puts -1; a receiver answering non-zero writes a PropertyEditorType.
struct PropertyEditorTypeRequest {
  PropertyRequestCode code = PropertyRequestEditorType;
  int32_t type = -1;
};

// Code 1. A receiver answering non-zero stores an editor it created; the view owns it from then on.
struct PropertyCreateEditorRequest {
  PropertyRequestCode code = PropertyRequestCreateEditor;
  IParameter* editor = nullptr;
};

// Code 2. A non-zero answer leaves the value out of the editor's choices.
struct PropertyFilterChoiceRequest {
  PropertyRequestCode code = PropertyRequestFilterChoice;
  VARIANT* value = nullptr;
};

enum PropertyBeginEditAction : int32_t {
  PropertyEditNone = 0,
  PropertyEditOpen = 1,
  PropertyEditInvoke = 2,
};

// Code 3. The receiver may overwrite the action; the reply is ignored.
struct PropertyBeginEditRequest {
  PropertyRequestCode code = PropertyRequestBeginEdit;
  int32_t action = PropertyEditNone;
  int32_t subItem = 0;
};

// Code 4. A non-zero answer deletes the row.
struct PropertyDeleteRowRequest {
  PropertyRequestCode code = PropertyRequestDeleteRow;
};

enum PropertyCustomDrawFlags : uint32_t {
  PropertyDrawValueFont = 1,
  PropertyDrawNameText = 2,
  PropertyDrawNameBack = 4,
  PropertyDrawValueText = 32,
  PropertyDrawValueBack = 64,
};

// Code 5. The flags the receiver sets decide; the reply is ignored.
struct PropertyCustomDrawRequest {
  PropertyRequestCode code = PropertyRequestCustomDraw;
  uint32_t flags = 0;
  HFONT font = nullptr;
  COLORREF nameText = 0;
  COLORREF nameBack = 0;
  uint32_t reserved[2] = {0, 0};
  COLORREF valueText = 0;
  COLORREF valueBack = 0;
};

// Code 6. A non-zero answer makes the record's string the cell text.
struct PropertyCellTextRequest {
  PropertyRequestCode code = PropertyRequestCellText;
  int32_t item = 0;
  int32_t subItem = 0;
  ATL::CStringW text;
};

static_assert(offsetof(PropertyEditorTypeRequest, type) == 4);
static_assert(offsetof(PropertyCreateEditorRequest, editor) == 8);
static_assert(offsetof(PropertyFilterChoiceRequest, value) == 8);
static_assert(offsetof(PropertyBeginEditRequest, action) == 4 && offsetof(PropertyBeginEditRequest, subItem) == 8);
static_assert(offsetof(PropertyCustomDrawRequest, font) == 8 && offsetof(PropertyCustomDrawRequest, nameText) == 16 &&
              offsetof(PropertyCustomDrawRequest, nameBack) == 20 && offsetof(PropertyCustomDrawRequest, valueText) == 32 &&
              offsetof(PropertyCustomDrawRequest, valueBack) == 36 && sizeof(PropertyCustomDrawRequest) == 40);
static_assert(offsetof(PropertyCellTextRequest, subItem) == 8 && offsetof(PropertyCellTextRequest, text) == 16);

// SendMessageW, with the message noted as in flight on this thread while it is delivered.
LRESULT SendPropertyMessage(HWND target, UINT message, WPARAM wParam, LPARAM lParam);

// For a receiver of the three messages: true when the window belongs to this thread and process
// and this very message (wParam and lParam alike) is being sent by this thread with
// SendPropertyMessage, so that its pointers are live objects of ours. Any other message is
// answered 0 without looking at its arguments.
bool IsTrustedPropertyMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// One of the three registered messages.
bool IsPropertyMessage(UINT message);

// The record's code, for a trusted request.
inline PropertyRequestCode GetPropertyRequestCode(WPARAM wParam) {
  return reinterpret_cast<const PropertyRequest*>(wParam)->code;
}
