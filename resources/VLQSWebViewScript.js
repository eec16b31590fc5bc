// Follows typing in the page's editable elements and reports it to the text-input delegate. Runs in the view's
// isolated world: page scripts cannot call these functions, see qsReport or send reports of their own, and events
// they make up (untrusted ones) report nothing.
var VWRKQXInputMethodActive = 0;
// The text of the running composition, as the engine's own input events gave it.
var VWRKQXComposedText = "";
var VWRKQXScheme = "x-com.veltoworks.qstouch:///";

function VWRKQXURLEncode(text) {
    return encodeURIComponent(text).replace("'", "%27");
}

// Texts of any length are encoded twice: the receiver decodes the URL's components once and then each text again.
function VWRKQXTextEncode(text) {
    return VWRKQXURLEncode(VWRKQXURLEncode(text));
}

function VWRKQXKeyEncode(key) {
    if (key == "'")
        return "%27";
    if (key == "/")
        return "slash";
    if (key == ".")
        return "dot";
    return encodeURIComponent(key);
}

function VWRKQXIsSecure(element) {
    return element && element.type !== undefined && String(element.type).toLowerCase() == "password";
}

function VWRKQXSend(url, element) {
    qsReport(VWRKQXIsSecure(element) ? url + "?secure" : url);
}

function VWRKQXSendLater(url, element, always) {
    setTimeout(function () {
        if (always || VWRKQXInputMethodActive != 1)
            VWRKQXSend(url, element);
    }, 10);
}

function VWRKQXTarget(element) {
    if (element.id)
        return "targetID=" + VWRKQXTextEncode(element.id);
    if (element.name)
        return "targetName=" + VWRKQXTextEncode(element.name);
    return "unknown";
}

// The caret position, target and format flag of a report from `element`. In inputs and text areas a composition
// reports where its text starts (`back` is its length): the replacement counts from there.
function VWRKQXPlace(element, back) {
    if (element.value === undefined) {
        var position = 0;
        var selection = window.getSelection();
        if (selection && selection.rangeCount > 0) {
            var range = selection.getRangeAt(0).cloneRange();
            range.setStart(element, 0);
            position = range.toString().length;
        }
        return position + "/" + VWRKQXTarget(element) + "/allowfmt";
    }
    return Math.max(0, element.selectionStart - back) + "/" + VWRKQXTarget(element);
}

function VWRKQXKeyPress(event) {
    if (!event.isTrusted || event.charCode == 13)
        return;
    var url = VWRKQXScheme + VWRKQXKeyEncode(String.fromCharCode(event.charCode)) + "/" + event.keyCode + "/"
        + VWRKQXPlace(event.target, 0);
    VWRKQXSendLater(url, event.target, false);
}

function VWRKQXKeyUp(event) {
    if (event.isTrusted && event.keyCode == 8)
        VWRKQXKeyPress(event);
}

function VWRKQXCompositionStart(event) {
    if (!event.isTrusted)
        return;
    VWRKQXInputMethodActive = 1;
    VWRKQXComposedText = "";
    VWRKQXSendLater(VWRKQXScheme + "compositionstart/" + VWRKQXTextEncode(event.data || ""), event.target, true);
}

function VWRKQXCompositionInput(event) {
    if (event.isTrusted && event.inputType == "insertCompositionText")
        VWRKQXComposedText = event.data || "";
}

// The engine may send this event untrusted: it ends only a composition that began with a trusted start, and its
// text is what the trusted input events composed, never the event's own data.
function VWRKQXCompositionEnd(event) {
    if (VWRKQXInputMethodActive != 1)
        return;
    VWRKQXInputMethodActive = 0;
    var data = VWRKQXComposedText;
    VWRKQXComposedText = "";
    var url = VWRKQXScheme + "compositionend/" + VWRKQXTextEncode(data) + "/" + VWRKQXPlace(event.target, data.length);
    VWRKQXSendLater(url, event.target, true);
}

// Adds or removes (`change` names the method) the element's typing listeners, then empties the key log.
function VWRKQXFollow(event, change) {
    if (!event.isTrusted)
        return;
    var target = event.target;
    target[change]("keypress", VWRKQXKeyPress, false);
    target[change]("keyup", VWRKQXKeyUp, false);
    target[change]("compositionstart", VWRKQXCompositionStart, false);
    target[change]("compositionend", VWRKQXCompositionEnd, false);
    target[change]("input", VWRKQXCompositionInput, false);
    VWRKQXSend(VWRKQXScheme + "clear", target);
}

function VWRKQXFocusIn(event) {
    VWRKQXFollow(event, "addEventListener");
}

function VWRKQXFocusOut(event) {
    VWRKQXFollow(event, "removeEventListener");
}

function VWRKQXGetTextNodesIn(node) {
    var nodes = [];
    if (node.nodeType == 3) {
        nodes.push(node);
    } else {
        var children = node.childNodes;
        for (var i = 0; i < children.length; ++i)
            nodes.push.apply(nodes, VWRKQXGetTextNodesIn(children[i]));
    }
    return nodes;
}

function VWRKQXSetSelectionRange(element, start, end) {
    var range = document.createRange();
    range.selectNodeContents(element);
    var nodes = VWRKQXGetTextNodesIn(element);
    var foundStart = false;
    var count = 0;
    for (var i = 0; i < nodes.length; ++i) {
        var node = nodes[i];
        var endCount = count + node.length;
        // A start on the end of a node belongs to it; on the end of the last one it is the end of the text.
        if (!foundStart && start >= count && start <= endCount) {
            range.setStart(node, start - count);
            foundStart = true;
        }
        if (foundStart && end <= endCount) {
            range.setEnd(node, end - count);
            break;
        }
        count = endCount;
    }
    // Past the text the caret goes to its end: selecting everything would let the next key replace it all.
    if (!foundStart)
        range.collapse(false);
    var selection = window.getSelection();
    selection.removeAllRanges();
    selection.addRange(range);
}

function VWRKQXReplaceSelectedTextWithHTML(html) {
    var selection = window.getSelection();
    if (!selection || selection.rangeCount == 0)
        return 0;
    var range = selection.getRangeAt(0);
    range.deleteContents();
    var fragment = range.createContextualFragment(html);
    range.insertNode(fragment);
    return range.toString().length;
}

function VWRKQXStripHTML(html) {
    return html.replace(/<\/?[a-z][a-z0-9]*\b[^>]*>?/gi, "");
}

function VWRKQXReplaceElement(element, pos, len, cursAdjust, selLen, inReplacement, fromInputMethod) {
    var replacement = decodeURIComponent(inReplacement);
    if (element.value !== undefined) {
        // The value takes the text as it is, markup-like characters included: the caret counts them all.
        var length = replacement.length;
        if (fromInputMethod > 0)
            pos += fromInputMethod - 1;
        var value = element.value;
        element.value = value.substring(0, pos - len + 1) + replacement + value.substring(pos + 1);
        var start = pos - len + 1 + length - cursAdjust;
        element.selectionStart = start;
        element.selectionEnd = start + selLen;
        element.focus();
        return;
    }
    // The fill-in insertion passes no composed length (undefined): no shift, or the result lands a character early.
    if (fromInputMethod > 0)
        pos -= 1;
    VWRKQXSetSelectionRange(element, pos - len + 1, pos + 1);
    var selection = window.getSelection();
    var range = selection.getRangeAt(0);
    range.deleteContents();
    // Text stays text: markup-like characters are not parsed, and each line feed becomes a line break.
    var lines = replacement.split("\n");
    var fragment = document.createDocumentFragment();
    for (var i = 0; i < lines.length; ++i) {
        if (i > 0)
            fragment.appendChild(document.createElement("br"));
        if (lines[i].length > 0)
            fragment.appendChild(document.createTextNode(lines[i]));
    }
    range.insertNode(fragment);
    element.normalize();
    var inserted = replacement.length - (lines.length - 1);
    var caret = pos - len + 1 + inserted - cursAdjust;
    VWRKQXSetSelectionRange(element, caret, caret + selLen);
}

function VWRKQXReplace(pos, len, cursAdjust, selLen, inReplacement, fromInputMethod) {
    VWRKQXReplaceElement(document.activeElement, pos, len, cursAdjust, selLen, inReplacement, fromInputMethod);
}

function VWRKQXReplaceElementHTML(element, pos, len, cursAdjust, selLen, inReplacement, fromInputMethod) {
    var html = decodeURIComponent(inReplacement);
    if (fromInputMethod > 0)
        pos -= 1;
    VWRKQXSetSelectionRange(element, pos - len + 1, pos + 1);
    var inserted = VWRKQXReplaceSelectedTextWithHTML(html);
    var caret = pos - len + 1 + inserted - cursAdjust;
    VWRKQXSetSelectionRange(element, caret, caret + selLen);
}

function VWRKQXReplaceHTML(pos, len, cursAdjust, selLen, inReplacement, fromInputMethod) {
    VWRKQXReplaceElementHTML(document.activeElement, pos, len, cursAdjust, selLen, inReplacement, fromInputMethod);
}

// Listens once per document, however often the script is run again in it.
if (!window.VWRKQXListening) {
    window.VWRKQXListening = true;
    document.addEventListener("focusin", function (event) { VWRKQXFocusIn(event); }, false);
    document.addEventListener("focusout", function (event) { VWRKQXFocusOut(event); }, false);
}
