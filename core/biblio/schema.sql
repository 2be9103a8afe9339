-- Book records of the bibliographic windows (MySQL / MariaDB, utf8mb4).
-- ISBNs and dates are texts so that a leading zero survives; Korean texts need utf8mb4.

CREATE TABLE IF NOT EXISTS BookMng (
  idx             INT UNSIGNED NOT NULL AUTO_INCREMENT,
  category1       VARCHAR(100) NULL,
  category2       VARCHAR(100) NULL,
  category3       VARCHAR(100) NULL,
  isbn            VARCHAR(20)  NOT NULL DEFAULT '',
  title           VARCHAR(1000) NULL,
  subtitle        VARCHAR(1000) NULL,
  originaltitle   VARCHAR(1000) NULL,
  author          VARCHAR(1000) NULL,
  pub             VARCHAR(200) NULL,
  pubdate         VARCHAR(30)  NULL,
  price           INT          NULL,
  amount          INT          NULL,
  page            VARCHAR(20)  NULL,
  bookintro       MEDIUMTEXT   NULL,
  bookindex       MEDIUMTEXT   NULL,
  bookauthorintro MEDIUMTEXT   NULL,
  id              VARCHAR(50)  NULL,
  officecode      VARCHAR(50)  NULL,
  regdate         DATETIME     NULL,
  status          VARCHAR(20)  NULL,
  PRIMARY KEY (idx),
  KEY BookMng_isbn (isbn),
  KEY BookMng_category (category1, category2, category3)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

CREATE TABLE IF NOT EXISTS BookMng_category (
  category1 VARCHAR(100) NOT NULL DEFAULT '',
  category2 VARCHAR(100) NOT NULL DEFAULT '',
  category3 VARCHAR(100) NOT NULL DEFAULT '',
  KEY BookMng_category_levels (category1, category2, category3)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- The cooperative new-books list: searches run newest first within a publication-date window.
CREATE INDEX IF NOT EXISTS BookMng_pubdate ON BookMng (pubdate);
-- ---------------------------------------------------------------------------
-- Recommended-book lists of outside organisations: one row per book of one list
-- issue. A book is stored once per (organization, listname, isbn); ISBNs compare
-- byte for byte.
CREATE TABLE IF NOT EXISTS ORG_CHUCHEONBOOK (
  idx           INT UNSIGNED NOT NULL AUTO_INCREMENT,
  organization  VARCHAR(100) NOT NULL DEFAULT '',
  listname      VARCHAR(200) NULL,
  isbn          VARCHAR(50)  CHARACTER SET utf8mb4 COLLATE utf8mb4_bin NULL,
  title         VARCHAR(1000) NULL,
  subtitle      VARCHAR(1000) NULL,
  related_book  VARCHAR(500) NULL,
  pub           VARCHAR(200) NULL,
  category      VARCHAR(200) NULL,
  kdc           VARCHAR(50)  NULL,
  author        VARCHAR(1000) NULL,
  author2       VARCHAR(1000) NULL,
  page          VARCHAR(50)  NULL,
  price         INT          NULL,
  pubdate       VARCHAR(30)  NULL,
  chucheon_org  TEXT         NULL,
  keyword       VARCHAR(1000) NULL,
  bookintro     MEDIUMTEXT   NULL,
  deskperson    VARCHAR(500) NULL,
  officecode    VARCHAR(50)  NULL,
  regdate       DATETIME     NULL,
  PRIMARY KEY (idx),
  KEY ORG_CHUCHEONBOOK_list (organization, listname, isbn)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;
