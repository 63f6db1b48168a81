/*
 * Supplies fixed test pages: embed code of several networks split into pieces that each say
 * whether filtering should turn them into a comment, and widget-free markup, some of it close to
 * an embed, which carries no removed flag at all. Both tables are function-local statics built
 * once on first use and returned by const reference, so every caller shares one copy that lives
 * until the program ends. A test or benchmark joins a social_embed's pieces with markup(), wraps
 * the result with page_with, and can build the expected page from the same pieces and their
 * removed flags.
 */
#pragma once

#include <string>
#include <vector>

// Embed code as the social networks publish it for site owners (copied into
// the page by hand or by a CMS), and markup without any widget that looks
// close to it. Every URL is written out but never fetched: the pages are only
// ever filtered. Header-only, so the micro-benchmark builds its pages from it too.

/// A stretch of embed code: either what the todays-widgets example set turns
/// into a comment (a loader script, a widget iframe, a button placeholder) or
/// what stays on the page (fallback text a reader can use, glue whitespace).
struct embed_piece {
  // The exact bytes of this stretch, joined unchanged with its neighbours by markup(); glue pieces
  // are often just a newline or a space.
  std::string markup;
  // True for a piece that the widget set turns into a comment, false for one that stays on the
  // page; in the tables below it is set only through gone and kept.
  bool removed;
};

/// One shape of one network's embed code, its pieces in page order.
struct social_embed {
  // The network the entry belongs to; several entries share one value, so it does not identify an
  // entry on its own.
  std::string network;
  // A short description of the shape; together with network it is different for each entry in
  // todays_embeds.
  std::string shape;
  // An entry may start or end with either kind of piece, and two removed pieces can sit next to
  // each other with no glue between them, as the share link and the second loader script of the
  // first x entry do.
  std::vector<embed_piece> pieces;

  /// The embed code as it sits in a page.
  std::string markup() const {
    // Concatenates the pieces with nothing between them, so pieces "<a>", "\n", "<b>" give
    // "<a>\n<b>" and an entry with no pieces gives an empty string.
    std::string out;
    for (const embed_piece& p : pieces) out += p.markup;
    return out;
  }
};

// Builds a piece expected to be turned into a comment; gone("<x>") gives a piece with markup "<x>"
// and removed true.
inline embed_piece gone(std::string markup) { return {std::move(markup), true}; }
// Builds a piece that stays on the page with removed false, such as whitespace between removed
// pieces or a quoted post kept as fallback text.
inline embed_piece kept(std::string markup) { return {std::move(markup), false}; }

// The same vector is returned on every call; its contents are built on the first call, and C++
// runs a function-local static's initialization once even if several threads call at the same
// time.
inline const std::vector<social_embed>& todays_embeds() {
  // The entries cover current and older embed shapes per network, rewritten forms with upper case,
  // single quotes, reordered attributes and line breaks inside tags, and end tags with white space
  // before their '>'. Several also keep markup next to the widgets, such as a blockquote with the
  // post text, an ordinary script and a plain link whose end tag holds a newline, so a test can
  // check that only the removed pieces change.
  static const std::vector<social_embed> embeds = {
      {"facebook", "SDK with a like button, a post and a post iframe",
       {gone(R"(<div id="fb-root"></div>)"), kept("\n"),
        gone(R"(<script async defer crossorigin="anonymous" src="https://connect.facebook.net/en_US/sdk.js#xfbml=1&version=v18.0" nonce="Xy12abCD"></script>)"),
        kept("\n<p>Like our documentation:</p>\n"),
        gone(R"(<div class="fb-like" data-href="https://developers.facebook.com/docs/plugins/" data-width="" data-layout="standard" data-action="like" data-size="small" data-share="true"></div>)"),
        kept("\n"
             R"(<div class="fb-post" data-href="https://www.facebook.com/20531316728/posts/10154009990506729/" data-width="500" data-show-text="true"><blockquote cite="https://www.facebook.com/20531316728/posts/10154009990506729/" class="fb-xfbml-parse-ignore"><p>We are launching the new docs today.</p>Posted by <a href="https://www.facebook.com/facebookapp/">Facebook</a> on&nbsp;<a href="https://www.facebook.com/20531316728/posts/10154009990506729/">Thursday, August 27, 2015</a></blockquote></div>)"
             "\n"),
        gone(R"(<iframe src="https://www.facebook.com/plugins/post.php?href=https%3A%2F%2Fwww.facebook.com%2F20531316728%2Fposts%2F10154009990506729%2F&show_text=true&width=500" width="500" height="498" style="border:none;overflow:hidden" scrolling="no" frameborder="0" allowfullscreen="true" allow="autoplay; clipboard-write; encrypted-media; picture-in-picture; web-share"></iframe>)")}},
      {"facebook", "older shapes: inline loader, XFBML tags, like iframe, like-box div",
       {gone("<script>(function(d, s, id) {\n"
             "  var js, fjs = d.getElementsByTagName(s)[0];\n"
             "  if (d.getElementById(id)) return;\n"
             "  js = d.createElement(s); js.id = id;\n"
             "  js.src = \"//connect.facebook.net/en_US/sdk.js#xfbml=1&version=v2.5\";\n"
             "  fjs.parentNode.insertBefore(js, fjs);\n"
             "}(document, 'script', 'facebook-jssdk'));</script>"),
        kept("\n"),
        gone(R"(<fb:like href="http://example.com/" send="false" width="450" show_faces="true"></fb:like>)"),
        kept(" "), gone(R"(<fb:comments href="http://example.com/" num_posts="2" width="470" />)"),
        kept("\n"),
        gone(R"(<iframe src="//www.facebook.com/plugins/like.php?href=http%3A%2F%2Fexample.com&amp;width=450&amp;layout=standard" scrolling="no" frameborder="0" style="border:none; overflow:hidden; width:450px; height:80px;" allowTransparency="true"></iframe>)"),
        kept("\n"),
        gone(R"(<div class="fb-like-box" data-href="https://www.facebook.com/FacebookDevelopers" data-show-faces="true" data-stream="false" data-header="true"></div>)"),
        kept("\n<script src=\"/js/after.js\"></script>")}},
      {"facebook", "SDK tag and like div rewritten: upper case, single quotes, other order, lines",
       {gone("<SCRIPT\n  nonce='abc'\n  SRC='https://connect.facebook.net/de_DE/sdk.js#xfbml=1'\n  ASYNC></SCRIPT>"),
        kept("\n"),
        gone("<div data-href='https://example.com/'\n     class='fb-share-button' data-layout='button'></div>")}},
      {"x", "a post with widgets.js and a share button",
       {kept(R"(<blockquote class="twitter-tweet"><p lang="en" dir="ltr">Sunsets don&#39;t get much better than this one over <a href="https://twitter.com/GrandTetonNPS?ref_src=twsrc%5Etfw">@GrandTetonNPS</a>. <a href="https://twitter.com/hashtag/nature?src=hash&amp;ref_src=twsrc%5Etfw">#nature</a></p>&mdash; US Department of the Interior (@Interior) <a href="https://twitter.com/Interior/status/463440424141459456?ref_src=twsrc%5Etfw">May 5, 2014</a></blockquote> )"),
        gone(R"(<script async src="https://platform.twitter.com/widgets.js" charset="utf-8"></script>)"),
        kept("\n"),
        gone(R"(<a href="https://twitter.com/share?ref_src=twsrc%5Etfw" class="twitter-share-button" data-show-count="false">Tweet</a>)"),
        gone(R"(<script async src="https://platform.twitter.com/widgets.js" charset="utf-8"></script>)")}},
      {"x", "platform.x.com, a follow button with more classes, an embedded post iframe",
       {kept(R"(<blockquote class="twitter-tweet" data-theme="dark"><p lang="en">Hello from x.com.</p>&mdash; Someone (@someone) <a href="https://x.com/someone/status/1">Dec 1, 2026</a></blockquote>)"),
        gone("<script async src='https://platform.x.com/widgets.js'></script>"), kept("\n"),
        gone(R"(<A HREF="https://x.com/someone" CLASS="big twitter-follow-button">Follow @someone</A>)"),
        kept("\n"),
        gone(R"(<iframe src="https://platform.twitter.com/embed/Tweet.html?id=463440424141459456" width="550" height="400" frameborder="0"></iframe>)")}},
      {"instagram", "a post with embed.js",
       {kept(R"(<blockquote class="instagram-media" data-instgrm-captioned data-instgrm-permalink="https://www.instagram.com/p/C0abcDEF123/?utm_source=ig_embed&amp;utm_campaign=loading" data-instgrm-version="14" style=" background:#FFF; border:0; margin: 1px; max-width:540px; padding:0;"><div style="padding:16px;"> <a href="https://www.instagram.com/p/C0abcDEF123/?utm_source=ig_embed&amp;utm_campaign=loading" style="background:#FFFFFF; line-height:0; padding:0 0; text-align:center; text-decoration:none; width:100%;" target="_blank"><div style="padding:19% 0;"></div><div style="padding-top: 8px;"><div style="color:#3897f0; font-family:Arial,sans-serif; font-size:14px; font-weight:550; line-height:18px;">View this post on Instagram</div></div></a><p style="color:#c9c8cd; font-family:Arial,sans-serif; font-size:14px; margin-bottom:0; margin-top:8px;"><a href="https://www.instagram.com/p/C0abcDEF123/?utm_source=ig_embed&amp;utm_campaign=loading" style="color:#c9c8cd;" target="_blank">A post shared by NASA (@nasa)</a></p></div></blockquote>)"
             "\n"),
        gone(R"(<script async src="//www.instagram.com/embed.js"></script>)"), kept("\n"),
        gone(R"(<iframe src="https://www.instagram.com/p/C0abcDEF123/embed" width="400" height="480" frameborder="0" scrolling="no" allowtransparency="true"></iframe>)")}},
      {"linkedin", "in.js with a share button and an embedded post",
       {gone(R"(<script src="https://platform.linkedin.com/in.js" type="text/javascript">lang: en_US</script>)"),
        kept(" "), gone(R"(<script type="IN/Share" data-url="https://www.linkedin.com"></script>)"),
        kept("\n"),
        gone(R"(<iframe src="https://www.linkedin.com/embed/feed/update/urn:li:share:7112345678901234567" height="543" width="504" frameborder="0" allowfullscreen="" title="Embedded post"></iframe>)")}},
      {"pinterest", "pinit.js with a save button, a pin and a board",
       {gone(R"(<a data-pin-do="buttonBookmark" href="https://www.pinterest.com/pin/create/button/"></a>)"),
        kept("\n"),
        gone(R"(<a data-pin-do="embedPin" href="https://www.pinterest.com/pin/99360735500167749/"></a>)"),
        kept("\n"),
        gone(R"(<a data-pin-do="embedBoard" data-pin-board-width="400" data-pin-scale-height="240" data-pin-scale-width="80" href="https://www.pinterest.com/pinterest/official-news/"></a>)"),
        kept("\n"), gone(R"(<script async defer src="//assets.pinterest.com/js/pinit.js"></script>)")}},
      {"tiktok", "a video with embed.js",
       {kept(R"(<blockquote class="tiktok-embed" cite="https://www.tiktok.com/@scout2015/video/6718335390845095173" data-video-id="6718335390845095173" style="max-width: 605px;min-width: 325px;" > <section> <a target="_blank" title="@scout2015" href="https://www.tiktok.com/@scout2015?refer=embed">@scout2015</a> Scramble up ur name &#38; I'll try to guess it <a title="foryoupage" target="_blank" href="https://www.tiktok.com/tag/foryoupage?refer=embed">#foryoupage</a> <a target="_blank" title="original sound" href="https://www.tiktok.com/music/original-sound-6689804660171082501?refer=embed">original sound - Pat Boone</a> </section> </blockquote> )"),
        gone(R"(<script async src="https://www.tiktok.com/embed.js"></script>)")}},
      {"reddit", "a post with widgets.js, the older card and an iframe",
       {kept(R"(<blockquote class="reddit-embed-bq" style="height:500px" data-embed-height="740"><a href="https://www.reddit.com/r/aww/comments/abc123/my_cat_found_the_sun/">My cat found the sun</a><br> by <a href="https://www.reddit.com/user/someone/">u/someone</a> in <a href="https://www.reddit.com/r/aww/">aww</a></blockquote>)"),
        gone(R"(<script async="" src="https://embed.reddit.com/widgets.js" charset="UTF-8"></script>)"),
        kept("\n"
             R"(<blockquote class="reddit-card" data-card-created="1581234567"><a href="https://www.reddit.com/r/aww/comments/abc123/">My cat found the sun</a> from <a href="http://www.reddit.com/r/aww">r/aww</a></blockquote> )"),
        gone(R"(<script async src="//embed.redditmedia.com/widgets/platform.js" charset="UTF-8"></script>)"),
        kept("\n"),
        gone(R"(<iframe id="reddit-embed" src="https://www.redditmedia.com/r/aww/comments/abc123/my_cat_found_the_sun/?ref_source=embed&amp;ref=share&amp;embed=true" sandbox="allow-scripts allow-same-origin allow-popups" style="border: none;" height="406" width="640" scrolling="no"></iframe>)")}},
      {"facebook", "end tags with white space before their '>', as some generators write them",
       {gone("<script async src=\"https://connect.facebook.net/en_US/sdk.js\"></SCRIPT\n>"),
        kept("\n"),
        gone("<iframe src=\"https://www.facebook.com/plugins/like.php?href=x\" width=\"450\"></iframe\n  >"),
        kept("\n"), gone("<fb:like href=\"http://example.com/\" width=\"450\"></fb:like\t>"),
        kept("\n"), gone("<div class=\"fb-like\" data-href=\"https://example.com/\"></div \r\n>")}},
      {"x", "a share button whose end tag carries a line break",
       {gone("<a href=\"https://twitter.com/share\" class=\"twitter-share-button\">Tweet</a\n>"),
        kept("\n<p><a href=\"/next\">next</a\n></p>")}},
      {"addthis", "the widget script and an inline share toolbox",
       {kept("<!-- Go to www.addthis.com/dashboard to customize your tools --> "),
        gone(R"(<script type="text/javascript" src="//s7.addthis.com/js/300/addthis_widget.js#pubid=ra-5f1a2b3c4d5e6f70"></script>)"),
        kept("\n<!-- Go to www.addthis.com/dashboard to customize your tools --> "),
        gone(R"(<div class="addthis_inline_share_toolbox"></div>)"), kept("\n"),
        gone(R"(<div class="addthis_toolbox addthis_default_style"><a class="addthis_button_facebook_like"></a><a class="addthis_button_tweet"></a><a class="addthis_counter addthis_pill_style"></a></div>)")}},
  };
  // A reference to the static stays valid for the rest of the program, so callers may keep it.
  return embeds;
}

/// Markup without any widget, some of it close to one.
struct widget_free_markup {
  // A short label of what the markup shows, different for each entry in widget_free_pages.
  std::string what;
  // The markup as one string, with no split into pieces and no removed flag, since none of it is
  // embed code.
  std::string markup;
};

// Like todays_embeds, built once on the first call and shared through a const reference.
inline const std::vector<widget_free_markup>& widget_free_pages() {
  // The entries come close to embed code in different ways: ordinary, upper-case and multi-line
  // scripts, video and map iframes, prose and escaped code that name the widget classes and hosts,
  // hosts that contain a network's name only inside another name or a path, plain links to the
  // networks, class and id values that extend or include fb-root and fb-like, and a quoted post
  // whose loader script is absent.
  static const std::vector<widget_free_markup> pages = {
      {"ordinary scripts",
       "<script src=\"/js/app.js\"></script>\n<script>var page = {id: 42};</script>\n"
       "<SCRIPT src='https://cdn.example.com/lib.js' ASYNC></SCRIPT>\n"
       "<script\n  defer\n  src=\"https://www.googletagmanager.com/gtag/js?id=G-1\"></script>"},
      {"video and map iframes",
       R"(<iframe width="560" height="315" src="https://www.youtube.com/embed/dQw4w9WgXcQ" title="YouTube video player" frameborder="0" allow="accelerometer; autoplay; clipboard-write; encrypted-media; gyroscope; picture-in-picture; web-share" allowfullscreen></iframe>)"
       "\n"
       R"(<IFRAME SRC='https://www.google.com/maps/embed?pb=!1m18!1m12' width="600" height="450" style="border:0;" allowfullscreen="" loading="lazy"></IFRAME>)"},
      {"prose and code about embedding",
       "<p>Add class=\"twitter-tweet\" to a blockquote and load widgets.js from "
       "platform.twitter.com; Facebook wants a fb-root div and connect.facebook.net.</p>\n"
       "<pre><code>&lt;blockquote class=\"twitter-tweet\"&gt;&lt;/blockquote&gt;\n"
       "&lt;script async src=\"https://platform.twitter.com/widgets.js\"&gt;&lt;/script&gt;"
       "</code></pre>"},
      {"look-alike hosts",
       "<script src=\"https://connect.notfacebook.net/en_US/sdk.js\"></script>\n"
       "<script src=\"https://cdn.example/connect.facebook.net/sdk.js\"></script>\n"
       "<iframe src=\"https://www.notfacebook.com/plugins/like.php\"></iframe>\n"
       "<iframe src=\"https://facebook.com.example.org/plugins/like.php\"></iframe>\n"
       "<script src=\"https://platform.twitter.com.example.org/widgets.js\"></script>\n"
       "<script src=\"https://www.nottiktok.com/embed.js\"></script>"},
      {"links to the networks and look-alike classes",
       "<a href=\"https://www.facebook.com/calmpage\">Follow us on Facebook</a> "
       "<a href=\"https://twitter.com/calmpage\" class=\"social twitter\">@calmpage</a> "
       "<a href=\"https://www.pinterest.com/pin/123/\">a pin</a>\n"
       "<iframe src=\"https://example.com/share?u=https://www.facebook.com/page\"></iframe>\n"
       "<div class=\"fb-likes-counter\"></div><div class=\"share fb-root\"></div>"
       "<div id=\"fb-root-note\">fb</div>"},
      {"a quoted post without its loader",
       "<blockquote class=\"twitter-tweet\"><p>Quoted by hand.</p>&mdash; Someone</blockquote>"},
      {"upper-case markup",
       "<DIV CLASS=\"Nav\"><A HREF=\"/a\">A</A></DIV>\n<P>Text</P>\n<SCRIPT>go();</SCRIPT>"},
  };
  return pages;
}

/// A complete page with `body` between two paragraphs.
inline std::string page_with(const std::string& body) {
  // The body gets its own line between "<p>Before.</p>" and "<p>After.</p>", with a newline on
  // each side, so page_with("X") holds "<p>Before.</p>\nX\n<p>After.</p>" and an empty body leaves
  // an empty line there; the head, heading and paragraphs around it hold no embed markup.
  return "<!DOCTYPE html>\n<html lang=\"en\">\n<head><meta charset=\"utf-8\"><title>Docs</title>"
         "</head>\n<body>\n<h1>Embedding</h1>\n<p>Before.</p>\n" +
         body + "\n<p>After.</p>\n</body>\n</html>\n";
}
