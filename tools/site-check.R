# Checks the site that `make site` built into site/ (run by `make site-check`):
#  1. the pages people land on exist: the home page, reference/fsa.html, the
#     benchmark guide and results, DEVELOPING.html and one article per
#     vignette in vignettes/;
#     the reference index lists every help page once (a group pattern of
#     _pkgdown.yml matching a page that another group takes lists it twice);
#  2. every relative href and src of every HTML file resolves to a file of the
#     site (and a #fragment to an id of the target page), and no page loads a
#     script, style sheet or image from the network;
#  3. each of those pages renders in headless Chromium with no network access:
#     a screenshot is saved into site-check/ and must not be nearly uniform,
#     and the rendered DOM must show text in the main content.
# Ends with "site check: N pages, N links, N problems" and exits non-zero on
# any problem.
suppressPackageStartupMessages({
  library(xml2)
})
say <- function(...) cat("==> ", ..., "\n", sep = "")
site <- normalizePath("site", mustWork = FALSE)
shots <- file.path(getwd(), "site-check")
problems <- character()
problem <- function(...) {
  msg <- paste0(...)
  problems <<- c(problems, msg)
  cat("  PROBLEM: ", msg, "\n", sep = "")
}
if (!file.exists(file.path(site, "index.html"))) {
  cat("site/index.html is missing: run `make site` first\n")
  quit(status = 1)
}

# 1. The pages.
vignettes <- sub("[.]Rmd$", "", list.files("vignettes", pattern = "[.]Rmd$"))
pages <- c("index.html", "reference/index.html", "reference/fsa.html",
           "articles/bench.html", "articles/benchmarks.html", "DEVELOPING.html",
           sprintf("articles/%s.html", vignettes))
say("pages: ", paste(pages, collapse = ", "))
for (p in pages[!file.exists(file.path(site, pages))]) problem("missing page ", p)
pages <- pages[file.exists(file.path(site, pages))]
index <- file.path(site, "reference", "index.html")
if (file.exists(index)) {
  # One <dt> per listed page; its links all lead to that page.
  rows <- xml_find_all(read_html(index), "//main//dt")
  listed <- unlist(lapply(rows, function(dt) unique(xml_attr(xml_find_all(dt, ".//a"), "href"))))
  twice <- unique(listed[duplicated(listed)])
  for (t in twice) problem("reference/index.html lists ", t, " ", sum(listed == t), " times")
  say(sprintf("reference index: %d help pages listed, %d more than once", length(unique(listed)),
              length(twice)))
}

# 2. Links.
html <- list.files(site, pattern = "[.]html$", recursive = TRUE)
html <- html[!startsWith(html, "mathjax/")]
ids <- new.env()
ids_of <- function(file) {
  if (is.null(ids[[file]])) {
    doc <- read_html(file)
    ids[[file]] <- c(xml_text(xml_find_all(doc, "//@id")),
                     xml_text(xml_find_all(doc, "//a/@name")))
  }
  ids[[file]]
}
n_links <- 0
for (f in html) {
  path <- file.path(site, f)
  doc <- read_html(path)
  nodes <- xml_find_all(doc, "//*[@href or @src]")
  for (node in nodes) {
    tag <- xml_name(node)
    for (attr in c("href", "src")) {
      url <- xml_attr(node, attr)
      if (is.na(url)) next
      if (url == "") {
        if (attr == "src") problem(f, ": <", tag, "> with an empty src")
        next
      }
      if (grepl("^(https?:)?//", url)) {
        rel <- tolower(xml_attr(node, "rel"))
        if (tag %in% c("script", "img", "iframe", "source", "video", "audio") ||
            (tag == "link" && !is.na(rel) && rel %in% c("stylesheet", "icon", "preload"))) {
          problem(f, ": <", tag, "> loads ", url, " from the network")
        }
        next
      }
      if (grepl("^[a-zA-Z][a-zA-Z0-9+.-]*:", url)) next  # mailto:, data:, javascript:
      n_links <- n_links + 1
      target <- sub("[?#].*$", "", url)
      fragment <- if (grepl("#", url, fixed = TRUE)) sub("^[^#]*#", "", url) else ""
      file <- if (target == "") path else file.path(dirname(path), utils::URLdecode(target))
      if (dir.exists(file)) file <- file.path(file, "index.html")
      if (!file.exists(file)) {
        problem(f, ": broken link ", url)
      } else if (nzchar(fragment) && grepl("[.]html$", file) &&
                 !(utils::URLdecode(fragment) %in% ids_of(file))) {
        problem(f, ": link ", url, " to a missing anchor")
      }
    }
  }
}
say(sprintf("links: %d relative links in %d HTML files checked", n_links, length(html)))

# 3. Rendering.
chromium <- Sys.which(c("chromium", "chromium-browser", "google-chrome"))
chromium <- chromium[nzchar(chromium)][1]
if (is.na(chromium)) {
  problem("no chromium on the PATH: run `bash tools/deps.sh site`")
} else {
  unlink(shots, recursive = TRUE)
  dir.create(shots)
  browse <- function(url, ...) {
    profile <- tempfile("chromium-")
    on.exit(unlink(profile, recursive = TRUE))
    args <- c("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
              "--no-first-run", "--disable-background-networking",
              "--disable-component-update", "--disable-sync",
              # No network: a page that needs it renders incomplete here.
              "--host-resolver-rules=\"MAP * ~NOTFOUND\"",
              "--virtual-time-budget=5000", "--hide-scrollbars",
              paste0("--user-data-dir=", profile), "--window-size=1280,2000", ...,
              shQuote(url))
    suppressWarnings(system2("timeout", c("120", chromium, args), stdout = TRUE,
                             stderr = FALSE))
  }
  for (p in pages) {
    url <- paste0("file://", file.path(site, p))
    png_file <- file.path(shots, paste0(gsub("[/.]", "_", sub("[.]html$", "", p)), ".png"))
    browse(url, paste0("--screenshot=", png_file))
    if (!file.exists(png_file)) {
      problem(p, ": no screenshot")
      next
    }
    img <- png::readPNG(png_file)
    grey <- if (length(dim(img)) == 3) rowSums(img[, , 1:3, drop = FALSE], dims = 2) / 3 else img
    background <- as.numeric(names(which.max(table(round(grey, 2)))))
    ink <- mean(abs(grey - background) > 0.1)
    dom <- paste(browse(url, "--dump-dom"), collapse = "\n")
    main <- if (nzchar(dom)) xml_find_first(read_html(dom), "//main") else NA
    words <- if (inherits(main, "xml_missing") || identical(main, NA)) 0 else
      length(strsplit(trimws(xml_text(main)), "\\s+")[[1]])
    cat(sprintf("  %-28s %5.1f%% of the screenshot drawn, %5d words in <main>  %s\n",
                p, 100 * ink, words, file.path("site-check", basename(png_file))))
    if (ink < 0.01) problem(p, ": the screenshot is nearly uniform (", basename(png_file), ")")
    if (words < 20) problem(p, ": the rendered page shows ", words, " words in its main content")
  }
}

cat(sprintf("site check: %d pages, %d links, %d problems\n",
            length(pages), n_links, length(problems)))
quit(status = if (length(problems) > 0) 1 else 0)
