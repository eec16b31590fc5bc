// The fill-in form: keeps same-named controls in step, shows and hides optional sections, folds the snippet
// body under the fields shown at the top and puts the caret into the first field.

// Set by every control when it gains focus; the fill-in screen reads it.
var formInUse = false;

function namesakes(control) {
    var found = [];
    var all = document.getElementsByName(control.name);
    for (var i = 0; i < all.length; i++) {
        if (all[i] !== control)
            found.push(all[i]);
    }
    return found;
}

// Same-named text fields, text areas and pop-up menus show the value just entered in one of them.
function handleDuplicates(control) {
    var others = namesakes(control);
    for (var i = 0; i < others.length; i++) {
        var other = others[i];
        if (other.type !== 'checkbox' && other.value !== control.value)
            other.value = control.value;
    }
}

function showSection(n, shown, animate) {
    var content = document.getElementById('condPart' + n);
    if (!content)
        return;
    content.className = shown ? (animate ? 'condyes condAppearing' : 'condyes') : 'condno';
}

// The content of section n is shown while its check box is ticked; same-named sections follow it.
function handleConditional(checkbox, n, animate) {
    showSection(n, checkbox.checked, animate);
    var others = namesakes(checkbox);
    for (var i = 0; i < others.length; i++) {
        var other = others[i];
        if (other.type === 'checkbox' && other.checked !== checkbox.checked) {
            other.checked = checkbox.checked;
            showSection(other.id, checkbox.checked, animate);
        }
    }
}

// Changes that raise no key-up (pasting with the mouse, input methods, dictation) keep namesakes in step too.
function followInput(event) {
    var control = event.target;
    if (control && control.name && (control.tagName === 'INPUT' || control.tagName === 'TEXTAREA') &&
        control.type !== 'checkbox')
        handleDuplicates(control);
}
document.addEventListener('input', followInput, true);

function setDisclosed(triangle, content, disclosed) {
    content.style.display = disclosed ? '' : 'none';
    triangle.className = disclosed ? 'disclosed' : '';
    triangle.setAttribute('aria-expanded', disclosed ? 'true' : 'false');
}

// With the fields at the top, the snippet body below them can be folded away; flag 1 starts it folded.
function setupDisclosureTriangle(flag) {
    var triangle = document.getElementById('disclosureTriangle');
    var content = document.getElementById('disclosedContent');
    if (!triangle || !content)
        return;
    triangle.setAttribute('role', 'button');
    triangle.setAttribute('tabindex', '0');
    setDisclosed(triangle, content, flag != 1);
    var toggle = function () {
        setDisclosed(triangle, content, content.style.display === 'none');
    };
    triangle.onclick = toggle;
    triangle.onkeydown = function (event) {
        if (event.key === 'Enter' || event.key === ' ') {
            event.preventDefault();
            toggle();
        }
    };
}

function isShown(element) {
    return element.offsetWidth > 0 || element.offsetHeight > 0 || element.getClientRects().length > 0;
}

// The caret goes into the first field the user can see, at the end of its default.
function setFocus() {
    var form = document.forms[0];
    if (!form)
        return;
    var first = null;
    for (var i = 0; i < form.elements.length && !first; i++) {
        var control = form.elements[i];
        if (control.type !== 'checkbox' && control.tagName !== 'FIELDSET' && !control.disabled && isShown(control))
            first = control;
    }
    if (!first)
        return;
    first.focus();
    if (typeof first.setSelectionRange === 'function' && first.value !== undefined) {
        var end = first.value.length;
        first.setSelectionRange(end, end);
    }
}
