// The fill-in form.
var formInUse = false;
