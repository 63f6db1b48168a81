#!/usr/bin/env python3
"""The pages the peer comparison serves, and what a proxy left live in one.

  pages.py generate DIR   write small.html (1 KiB), medium.html (100 KiB) and big.html
                          (1 MiB with widget iframes and SDK scripts among ordinary
                          markup) and manifest.json; print the manifest
  pages.py widgets FILE   count live and commented-out widgets in a fetched page
"""
import json
import os
import re
import sys

KIB = 1024
MIB = 1024 * 1024

LOREM = ("Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod "
         "tempor incididunt ut labore et dolore magna aliqua. Ut enim ad minim veniam, "
         "quis nostrud exercitation ullamco laboris nisi ut aliquip ex ea commodo consequat. ")

FB_IFRAME = ('<iframe src="https://www.facebook.com/plugins/like.php?href=https%3A%2F%2Fexample.com'
             '%2Fpost%2F{i}&amp;width=450&amp;layout=standard&amp;action=like&amp;show_faces=false'
             '&amp;share=true&amp;height=35" width="450" height="35" style="border:none;'
             'overflow:hidden" scrolling="no" frameborder="0" allowTransparency="true">'
             '<a href="https://www.facebook.com/sharer/sharer.php?u=https%3A%2F%2Fexample.com'
             '%2Fpost%2F{i}">Share post {i} on Facebook</a></iframe>')
FB_SCRIPT = ('<script>(function(d, s, id) {{ var js, fjs = d.getElementsByTagName(s)[0]; '
             'if (d.getElementById(id)) return; js = d.createElement(s); js.id = id; '
             'js.src = "//connect.facebook.net/en_US/sdk.js#xfbml=1&version=v2.5&appId={i}"; '
             'fjs.parentNode.insertBefore(js, fjs); }}(document, \'script\', \'facebook-jssdk\'));'
             '</script>')
PLAIN_SCRIPT = '<script>var post{i} = {{id: {i}, read: false}}; window.posts = (window.posts || 0) + 1;</script>'
PLAIN_IFRAME = '<iframe src="/embed/map-{i}.html" width="300" height="120" title="map {i}"></iframe>'


def head(title):
    return ('<!DOCTYPE html>\n<html lang="en">\n<head>\n<meta charset="utf-8">\n'
            '<title>%s</title>\n<link rel="stylesheet" href="/static/site.css">\n'
            '<style>body{font-family:sans-serif;margin:0 auto;max-width:60em}'
            '.post{border-bottom:1px solid #ccc;padding:1em}</style>\n</head>\n<body>\n'
            '<div id="fb-root"></div>\n<header><h1>%s</h1><nav><a href="/">Home</a> '
            '<a href="/about.html">About</a></nav></header>\n<main>\n' % (title, title))


TAIL = '</main>\n<footer><p>Footer text &copy; example</p></footer>\n</body>\n</html>\n'


def pad_to(doc_head, body, size):
    """Return head+body+filler+TAIL of exactly `size` bytes."""
    base = doc_head + body
    filler_wrap = '<p class="filler"></p>\n'
    need = size - len(base.encode()) - len(TAIL.encode()) - len(filler_wrap)
    if need < 0:
        raise SystemExit("content too large for %d" % size)
    text = (LOREM * (need // len(LOREM) + 1))[:need]
    out = base + '<p class="filler">' + text + '</p>\n' + TAIL
    assert len(out.encode()) == size, (len(out.encode()), size)
    return out


def post_block(i, widgets):
    parts = ['<div class="post" id="post-%d">' % i,
             '<h2>Post number %d</h2>' % i,
             '<p>%s<a href="/article/%d.html">read more</a></p>' % (LOREM[: 180 + (i * 37) % 200], i),
             '<ul><li>tag-%d</li><li>tag-%d</li><li>comments: %d</li></ul>' % (i % 7, i % 11, i % 13)]
    n_ifr = n_scr = 0
    if widgets:
        parts.append(FB_IFRAME.format(i=i))
        n_ifr = 1
        if i % 2 == 0:
            parts.append(FB_SCRIPT.format(i=i))
            n_scr = 1
        if i % 3 == 0:
            parts.append(PLAIN_SCRIPT.format(i=i))
        if i % 5 == 0:
            parts.append(PLAIN_IFRAME.format(i=i))
    parts.append('</div>\n')
    return '\n'.join(parts), n_ifr, n_scr


def generate(d):
    os.makedirs(d, exist_ok=True)
    manifest = {}
    # 1 KiB and 100 KiB: ordinary markup, no widgets
    for name, size, title in (("small.html", KIB, "Small page"),
                              ("medium.html", 100 * KIB, "Medium page")):
        body, i = "", 0
        h = head(title)
        while True:
            blk, _, _ = post_block(i, False)
            if len((h + body + blk).encode()) + len(TAIL) + 200 > size:
                break
            body += blk
            i += 1
        doc = pad_to(h, body, size)
        with open(os.path.join(d, name), "w") as f:
            f.write(doc)
        manifest[name] = {"bytes": size, "fb_iframes": 0, "fb_scripts": 0}
    # 1 MiB with facebook widgets among ordinary markup
    h = head("Big page with social widgets")
    chunks, i, n_ifr, n_scr, cur = [], 0, 0, 0, len(h)
    while True:
        blk, a, b = post_block(i, True)
        if cur + len(blk) + len(TAIL) + 2000 > MIB:
            break
        chunks.append(blk)
        cur += len(blk)
        n_ifr += a
        n_scr += b
        i += 1
    doc = pad_to(h, "".join(chunks), MIB)
    with open(os.path.join(d, "big.html"), "w") as f:
        f.write(doc)
    manifest["big.html"] = {"bytes": MIB, "fb_iframes": n_ifr, "fb_scripts": n_scr,
                            "posts": i}
    with open(os.path.join(d, "manifest.json"), "w") as f:
        json.dump(manifest, f, indent=1)
    print(json.dumps(manifest))


def widgets(path):
    with open(path, "rb") as f:
        data = f.read().decode("utf-8", "replace")
    live = re.sub(r"<!--.*?-->", "", data, flags=re.S)
    fb_if = r"<iframe\b[^>]*facebook\.com/plugins/"
    fb_sc = r"<script\b[^>]*>(?:(?!</script>).)*?connect\.facebook\.net"
    r = {"bytes": len(data.encode("utf-8", "replace")),
         "fb_iframes_total": len(re.findall(fb_if, data, re.I)),
         "fb_scripts_total": len(re.findall(fb_sc, data, re.I | re.S)),
         "fb_iframes_live": len(re.findall(fb_if, live, re.I)),
         "fb_scripts_live": len(re.findall(fb_sc, live, re.I | re.S)),
         "plain_iframes_live": len(re.findall(r'<iframe src="/embed/', live)),
         "plain_scripts_live": len(re.findall(r"<script>var post", live))}
    print(json.dumps(r))



def main():
    if len(sys.argv) == 3 and sys.argv[1] == "generate":
        generate(sys.argv[2])
    elif len(sys.argv) == 3 and sys.argv[1] == "widgets":
        widgets(sys.argv[2])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
