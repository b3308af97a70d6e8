// kelvane site: builds the "On this page" list of the sidebar from the
// page's headings (pkgdown's default loads bootstrap-toc from a CDN for this).
document.addEventListener("DOMContentLoaded", function () {
  var nav = document.getElementById("toc");
  var main = document.querySelector("main");
  if (!nav || !main) return;
  var heads = main.querySelectorAll("h2, h3");
  var list = document.createElement("ul");
  list.className = "nav nav-pills flex-column";
  var sub = null;
  heads.forEach(function (h) {
    if (h.hasAttribute("data-toc-skip")) return;
    var section = h.closest("[id]");
    var id = h.id || (section && section.id);
    if (!id) return;
    var item = document.createElement("li");
    item.className = "nav-item";
    var a = document.createElement("a");
    a.className = "nav-link";
    a.href = "#" + id;
    a.textContent = h.textContent.trim();
    item.appendChild(a);
    if (h.tagName === "H3" && list.lastElementChild) {
      if (!sub || sub.parentNode !== list.lastElementChild) {
        sub = document.createElement("ul");
        sub.className = "nav nav-pills flex-column ms-3";
        list.lastElementChild.appendChild(sub);
      }
      sub.appendChild(item);
    } else {
      list.appendChild(item);
      sub = null;
    }
  });
  if (list.children.length > 0) nav.appendChild(list);
});
