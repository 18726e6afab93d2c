declare module '*.css';
declare module 'markdown-it-footnote';
declare module 'katex/contrib/mhchem';
