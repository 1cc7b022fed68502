// Scripts of the sample site's pages (plain ASCII, so any page charset reads it).

// The member list page calls this on every change of its selection list:
// chgSelMemberList(id, form1) with the list's id and the look-up form. The
// form posts the chosen member as "memberid"; its button stays disabled
// while the list shows the "guide" option, which names no member.
function chgSelMemberList(id, form) {
  var list = document.getElementById(id);
  var button = form.elements["B1"];
  var option = list && list.selectedIndex >= 0 ? list.options[list.selectedIndex] : null;
  if (!option || option.value === "guide") {
    form.elements["memberid"].value = "init";
    if (button) button.disabled = true;
    return;
  }
  form.elements["memberid"].value = option.value;
  if (button) button.disabled = false;
}
