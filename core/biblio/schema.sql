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
